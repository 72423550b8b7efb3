// STATUS and SHOW KEY: the listing of every setting, and the key-definition text.
#pragma once

/// STATUS: confirms the line, then prints CR LF and the status text. Fails when the
/// line is not confirmed.
bool statusCommand();
/// SHOW KEY: confirms the line, then prints the fixed key-definition text. No key is read.
bool showKeyCommand();
/// The sixteen-line status text, two settings to a line (NUL-terminated, in a buffer of
/// this module, valid until the next call); also printed by the terminal's escape
/// command S. Gives the current port its first speed when it has none yet.
const char* buildStatusText();
