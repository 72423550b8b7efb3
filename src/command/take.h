// Command sources: command files (TAKE), the initialisation file, the program's
// arguments and macro bodies, on a stack of at most five. While the stack is not
// empty, the parser reads its characters from the top source instead of the keyboard.
#pragma once

#include <cstdint>
#include <string>

constexpr int kMaxTakeDepth = 5;

/// Number of active sources, 0..5.
int takeDepth();
/// Pushes an in-memory source. With `copy` the text (at most 128 characters) is copied
/// into the source's own buffer (the start-up arguments); otherwise it is read where it
/// lies (a macro body, which never moves). The caller checks takeDepth() first.
void pushTextSource(const char* text, int length, bool copy);
/// The next character of the top source, with the source rules applied (line feeds
/// after CR dropped, ';' comments, Ctrl-Z, the CR at each source's end, take-echo).
int readTakeChar();
/// Pushes the initialisation file MSDROVIK.INI when it can be found; silent otherwise.
void pushInitFile();
/// The path under which `name` exists: itself, else along PATH; empty when none.
std::string findOnPath(const std::string& name);
/// TAKE command handler.
bool takeCommand();
