// The status text: every setting, two to a line, as STATUS lists them and the
// terminal's escape command S shows them.
#pragma once

/// The sixteen-line status text, two settings to a line (NUL-terminated, in a buffer of
/// this module, valid until the next call). Gives the current port its first speed
/// when it has none yet.
const char* buildStatusText();
