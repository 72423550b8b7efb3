// INPUT and OUTPUT: a script's side of a conversation with the remote computer.
// OUTPUT sends a text to the line; INPUT waits, for a number of seconds at most, until
// a text has arrived, showing what arrives as CONNECT shows it (into the session log
// while one is open). Both start collecting the line's characters and leave it
// collecting, so that nothing the remote answers between two commands is lost.
//
// Their texts are taken as typed, with two escapes: a backslash and one to three
// decimal digits stand for the character of that code (`output root\13`), and two
// backslashes for one backslash. Any other backslash is itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "cmdline/command_outcome.h"
#include "cmdline/parser.h"

/// A script text with its escapes decoded.
struct ScriptText {
    uint8_t bytes[kCommandLineSize];
    int length = 0;
};

/// Decodes the escapes of `typed` (at most kCommandLineSize characters) into `out`;
/// false when a code is above 255.
bool decodeScriptText(std::string_view typed, ScriptText& out);

/// Watches the received characters for a text, wherever it begins among them (a
/// character may end one try and begin the next).
class TextWatch {
  public:
    /// Watches for `text`; with `sevenBit`, characters are compared without bit 7 (the
    /// line carries parity there). An empty text never arrives.
    TextWatch(const ScriptText& text, bool sevenBit);
    /// Takes one received character; true once the text has arrived.
    bool feed(uint8_t c);
    bool arrived() const { return length_ > 0 && matched_ == length_; }

  private:
    uint8_t text_[kCommandLineSize];
    /// For each length of a partial match, the length of the longest shorter partial
    /// match that ends it: where the watch goes on after a character that breaks it.
    uint8_t fallback_[kCommandLineSize];
    int length_;
    int matched_ = 0;
    uint8_t mask_;
};

/// OUTPUT text: sends the text to the line in one write, with the port's parity.
CommandOutcome outputCommand();
/// INPUT seconds text: waits until the text has arrived (success), the seconds have
/// passed ("?Input timed out", ended short) or Ctrl-C is typed (interrupted); with no
/// text it shows what arrives for the whole time and succeeds.
CommandOutcome inputCommand();
