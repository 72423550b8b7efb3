// STATUS and SHOW KEY: the listing of every setting and the key-definition text.
#pragma once

bool statusCommand();
bool showKeyCommand();
/// The sixteen-line status text (NUL-terminated, in a buffer of this module); also
/// printed by the terminal's escape command S.
const char* buildStatusText();
