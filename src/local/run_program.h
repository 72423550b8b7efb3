// RUN and PUSH: running other programs.
#pragma once

bool runCommand();
bool pushCommand();
