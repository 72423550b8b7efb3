// Local file commands: CWD, DELETE, DIRECTORY, SPACE, TYPE.
#pragma once

bool cwdCommand();
bool deleteCommand();
bool directoryCommand();
bool spaceCommand();
bool typeCommand();
