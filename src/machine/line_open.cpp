/*
 * Runs the quiet opening between its messages: an ended connection first, then the notes, then a
 * failure's reason.
 */
#include "machine/line_open.h"

#include "console/console.h"
#include "line/serial_port.h"
#include "machine/line_notice.h"

bool serialOpen() {
    tellEndedConnection();
    char message[kOpenMessageSize];
    LineNotes notes;
    const bool opened = serialOpenQuietly(message, sizeof message, notes);
    tellLineNotes(notes);
    if (!opened) conPrint(message);
    return opened;
}
