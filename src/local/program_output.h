// Running a program whose output is shown on the console rather than on the host
// terminal: the command interpreter lines of DIRECTORY and TYPE. Everything the program
// writes goes through the screen model, so a file's bytes or a name's control
// characters can change nothing but the model.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

/// The text shown in front of one line of the program's standard output (the line
/// without its end).
using LinePrefix = std::function<std::string(std::string_view line)>;

/// Runs `argv` (argv[0] looked up along PATH), its standard input
/// empty, its output and errors shown on the console with a line feed that follows no
/// carriage return shown as CR LF. Ctrl-C stops it ("^C"); other keys typed meanwhile
/// stay for the command line. "\r\nUnable to execute program" when it cannot be run.
/// False when it could not be run or was stopped.
bool showProgramOutput(const std::vector<std::string>& argv, const LinePrefix& prefix = {});
