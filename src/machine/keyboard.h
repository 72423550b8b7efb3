// The keyboard: standard input, in raw mode when it is a terminal (see host_terminal.h).
// Keys are read in bulk into a small buffer and handed out one at a time. Waiting for a
// key blocks in poll(); it never spins. A SIGINT arrives as the Ctrl-C key (3); after
// SIGTERM or SIGHUP the keyboard reports kKeyboardClosed.
//
// Waiting for keys together with another descriptor (the serial line): poll
// keyboardFd() for input, flushing the console first (conFlush), and call pollKey()
// when it is readable. keyboardFd() is readable whenever pollKey() has something to
// report, buffered keys included, so no key is left waiting behind a blocked poll. It
// may also wake for an event the keyboard handles itself; pollKey() then returns
// kNoKey. Once pollKey() has returned kKeyboardClosed, keyboardFd() stays quiet.
#pragma once

/// No key is waiting (pollKey).
constexpr int kNoKey = -1;
/// The keyboard has gone (end of input); no key will ever come.
constexpr int kKeyboardClosed = -2;

/// Waits for one key (0..255) or kKeyboardClosed. Console output is flushed before
/// the wait.
int readKey();
/// A key if one is waiting, else kNoKey (or kKeyboardClosed); never waits for a key.
/// (While host keys are translated, an ESC with nothing after it yet waits up to 25 ms
/// for the rest of a key sequence.) It does not flush the console.
int pollKey();
/// True when a key can be read without waiting (false once the keyboard is closed).
bool keyWaiting();
/// True when the keyboard already holds a key in its own buffer; looks at no descriptor.
bool keyHeld();
/// A descriptor to poll for keys together with other descriptors (see above).
int keyboardFd();
/// True when keyboardFd() also becomes readable for the signal pipe, so that a poll()
/// of it wakes for a request to end the program that comes just before the poll.
bool keyboardWakesForSignals();
/// True when the keys come from a terminal (not from a pipe or a file).
bool keyboardIsTerminal();
/// Test seam: read keys from `fd` instead of standard input. Forgets buffered and
/// injected keys and any earlier end of input.
void keyboardUseFd(int fd);
/// Puts a key sequence in front of the keyboard input (the console's answer to ESC n).
void keyboardInject(const char* keys, int count);

/// While on, the cursor and function keys of the host terminal (ANSI sequences such as
/// ESC [ A or ESC O P) are delivered as the keys a Heath-19 sends (ESC A, ESC S, ...);
/// for the terminal session, which turns it on while it runs and off when it returns.
/// Off (the start-up state, and at the command prompt): keys come as typed.
void keyboardTranslateHostKeys(bool on);

/// The result of looking for a host key sequence at the start of some input.
enum class HostKeyMatch {
    kNone,        ///< the input does not start with a known sequence
    kIncomplete,  ///< the input is the beginning of a known sequence
    kTranslated,  ///< a known sequence: `consumed` bytes become ESC `letter`
};
/// One key sequence of the host terminal and the key a Heath-19 sends for it.
struct HostKey {
    const char* sequence;  ///< what the host terminal sends
    char letter;           ///< the Heath-19 sends ESC and this letter
    const char* name;      ///< the host key, by its usual name (as tmux names it)
};
/// The key map of the terminal session. F6, F7 and F8 stand for the Heath-19's blue,
/// red and white keys.
inline constexpr HostKey kHostKeys[] = {
    {"\033[A", 'A', "Up"},   {"\033OA", 'A', "Up"},    {"\033[B", 'B', "Down"},
    {"\033OB", 'B', "Down"}, {"\033[C", 'C', "Right"}, {"\033OC", 'C', "Right"},
    {"\033[D", 'D', "Left"}, {"\033OD", 'D', "Left"},  {"\033[H", 'H', "Home"},
    {"\033OH", 'H', "Home"}, {"\033[1~", 'H', "Home"}, {"\033[7~", 'H', "Home"},
    {"\033OP", 'S', "F1"},   {"\033[11~", 'S', "F1"},  {"\033[[A", 'S', "F1"},
    {"\033OQ", 'T', "F2"},   {"\033[12~", 'T', "F2"},  {"\033[[B", 'T', "F2"},
    {"\033OR", 'U', "F3"},   {"\033[13~", 'U', "F3"},  {"\033[[C", 'U', "F3"},
    {"\033OS", 'V', "F4"},   {"\033[14~", 'V', "F4"},  {"\033[[D", 'V', "F4"},
    {"\033[15~", 'W', "F5"}, {"\033[[E", 'W', "F5"},   {"\033[17~", 'P', "F6"},
    {"\033[18~", 'Q', "F7"}, {"\033[19~", 'R', "F8"},
};

/// Translates the host terminal's key sequence at the start of `bytes` by kHostKeys.
HostKeyMatch translateHostKeys(const unsigned char* bytes, int count, int* consumed, char* letter);

/// Reads the terminal's answer to a cursor position request (ESC [ row ; column R,
/// from 1) out of the keyboard input, waiting at most `timeoutMs`; keys that arrive
/// meanwhile stay for the program. Row and column are returned from 0.
bool keyboardCursorReport(int* row, int* column, int timeoutMs);
