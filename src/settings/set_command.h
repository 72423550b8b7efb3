// SET: changes one setting per command line.
#pragma once

bool setCommand();
