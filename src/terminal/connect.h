// CONNECT: the terminal session.
#pragma once

bool connectCommand();
