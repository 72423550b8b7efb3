// The server's answers to the partner's file questions (REMOTE DIRECTORY, TYPE, SPACE,
// CWD, DELETE and HELP), given when the user allows them with --server-commands. Each
// acts within the server's drives only: a name is taken from the drive's current
// directory (from its top after a leading '/' or '\'), and nothing whose real path
// lies outside the drive is listed, shown, entered or deleted, whatever links lead
// there. An answer goes to the partner as a text shown on its screen: a file header
// ('X') that says what the answer is about, data packets, end of file and break.
#pragma once

struct Transfer;

#include <cstdint>
#include <string>
#include <string_view>

/// What the server answers one file question.
struct FileAnswer {
    /// The error packet's text when the question is refused; empty when answered.
    std::string refusal;
    /// The file header's text: the question as understood ("DIRECTORY A:/sub/*").
    std::string header;
    /// The answer's text, its lines ending in CR LF; empty for TYPE, whose answer is
    /// the contents of `file`.
    std::string text;
    /// TYPE: the real path of the file shown.
    std::string file;
};

/// True for the letters of the generic commands answered here: 'D' directory, 'T'
/// type, 'U' space, 'C' change directory, 'E' delete, 'H' help.
bool isFileQuestion(uint8_t letter);

/// The answer to the file question `letter` whose argument (the text of the generic
/// command, without its letter and length character) is `argument`. CWD changes the
/// current directory of a drive and DELETE deletes files: the answer says what was done.
FileAnswer answerFileQuestion(uint8_t letter, std::string_view argument);

/// Serves the generic command in the record's packet buffer (as received, still encoded) when it is
/// a file question: the answer travels as a text (its file header with the 1-character check, the
/// packets after it and the acknowledgments with `agreedCheck`, the check the last information
/// exchange agreed on), a refusal as an error packet. False when the command is no file question;
/// nothing is sent then.
bool serveFileQuestion(Transfer& t, uint8_t agreedCheck);
