// The keyboard: standard input, in raw mode when it is a terminal. Waiting for a key
// blocks in poll(); it never spins.
#pragma once

/// No key is waiting (pollKey).
constexpr int kNoKey = -1;
/// The keyboard has gone (end of input); no key will ever come.
constexpr int kKeyboardClosed = -2;

/// Waits for one key (0..255) or kKeyboardClosed. Console output is flushed first.
int readKey();
/// A key if one is waiting, else kNoKey (or kKeyboardClosed).
int pollKey();
/// True when a key can be read without waiting (buffered or readable).
bool keyWaiting();
/// The descriptor keys come from, for callers that poll it together with the line.
int keyboardFd();
/// Test seam: read keys from `fd` instead of standard input.
void keyboardUseFd(int fd);
/// Puts a key sequence in front of the keyboard input (the console's answer to ESC n).
void keyboardInject(const char* keys, int count);
