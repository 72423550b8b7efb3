// Macros: DEFINE, DO and SHOW MACROS, with the built-in IBM.
#pragma once

bool defineCommand();
bool doCommand();
bool showMacrosCommand();
