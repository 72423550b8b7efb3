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
/// Puts a key sequence in front of the keyboard input, after the sequences put there
/// before and not yet read (keys taken and given back).
void keyboardInject(const char* keys, int count);
/// Puts the console's answer to a request of the screen (ESC n, ESC Z) in front of the
/// keyboard input as keyboardInject does, marked as an answer (lastKeyWasAnswer).
void keyboardAnswer(const char* bytes, int count);
/// True when the key readKey or pollKey returned last is part of an answer of the
/// console rather than a key typed.
bool lastKeyWasAnswer();

/// While on, the keys of the host terminal that send sequences (ESC [ A, ESC O P, ...)
/// are delivered as a Heath-19 sends the same key (ESC A, ESC S, ...), and the keys a
/// Heath-19 does not have are dropped with a bell; for the terminal session, which
/// turns it on while it runs and off when it returns. Off (the start-up state, and at
/// the command prompt): keys come as typed.
void keyboardTranslateHostKeys(bool on);

/// The result of looking for a host key sequence at the start of some input.
enum class HostKeyMatch {
    kNone,        ///< the input does not start with a key sequence
    kIncomplete,  ///< the input is the beginning of a key sequence
    kTranslated,  ///< a key: `consumed` bytes become what a Heath-19 sends for it
    kDropped,     ///< a key a Heath-19 does not have: `consumed` bytes become nothing
};
/// One key sequence of the host terminal and what a Heath-19 sends for that key.
struct HostKey {
    const char* sequence;  ///< what the host terminal sends
    const char* sends;     ///< what the Heath-19 sends; empty: it has no such key
    const char* name;      ///< the host key, by its usual name (as tmux names it)
};
/// The key map of the terminal session. F6, F7 and F8 stand for the Heath-19's blue,
/// red and white keys; Delete sends DEL, as the Heath-19's DELETE key does. The keys
/// with nothing to send have no Heath-19 equivalent; so has every other sequence of
/// ESC [ (parameters 30h..3Fh, intermediates 20h..2Fh, a final 40h..7Eh) or of ESC O
/// and one character, which a host terminal sends for keys with modifiers and the like.
inline constexpr HostKey kHostKeys[] = {
    {"\033[A", "\033A", "Up"},   {"\033OA", "\033A", "Up"},    {"\033[B", "\033B", "Down"},
    {"\033OB", "\033B", "Down"}, {"\033[C", "\033C", "Right"}, {"\033OC", "\033C", "Right"},
    {"\033[D", "\033D", "Left"}, {"\033OD", "\033D", "Left"},  {"\033[H", "\033H", "Home"},
    {"\033OH", "\033H", "Home"}, {"\033[1~", "\033H", "Home"}, {"\033[7~", "\033H", "Home"},
    {"\033OP", "\033S", "F1"},   {"\033[11~", "\033S", "F1"},  {"\033[[A", "\033S", "F1"},
    {"\033OQ", "\033T", "F2"},   {"\033[12~", "\033T", "F2"},  {"\033[[B", "\033T", "F2"},
    {"\033OR", "\033U", "F3"},   {"\033[13~", "\033U", "F3"},  {"\033[[C", "\033U", "F3"},
    {"\033OS", "\033V", "F4"},   {"\033[14~", "\033V", "F4"},  {"\033[[D", "\033V", "F4"},
    {"\033[15~", "\033W", "F5"}, {"\033[[E", "\033W", "F5"},   {"\033[17~", "\033P", "F6"},
    {"\033[18~", "\033Q", "F7"}, {"\033[19~", "\033R", "F8"},  {"\033[3~", "\177", "DC"},
    {"\033[F", "", "End"},       {"\033OF", "", "End"},        {"\033[4~", "", "End"},
    {"\033[8~", "", "End"},      {"\033[2~", "", "IC"},        {"\033[5~", "", "PPage"},
    {"\033[6~", "", "NPage"},    {"\033[20~", "", "F9"},       {"\033[21~", "", "F10"},
    {"\033[23~", "", "F11"},     {"\033[24~", "", "F12"},      {"\033[Z", "", "BTab"},
    {"\033[1;5A", "", "C-Up"},   {"\033[1;5B", "", "C-Down"},  {"\033[1;5C", "", "C-Right"},
    {"\033[1;5D", "", "C-Left"},
};

/// Looks for a host key sequence at the start of `bytes`: one of kHostKeys, else any
/// other complete ESC [ or ESC O sequence (dropped). `*sends` is what the key becomes.
HostKeyMatch translateHostKeys(const unsigned char* bytes, int count, int* consumed,
                               const char** sends);

/// Reads the terminal's answer to a cursor position request (ESC [ row ; column R,
/// from 1) out of the keyboard input, waiting at most `timeoutMs`; keys that arrive
/// meanwhile stay for the program. Row and column are returned from 0.
bool keyboardCursorReport(int* row, int* column, int timeoutMs);
