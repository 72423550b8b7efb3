/*
 * Prints line messages composed elsewhere through conPrint(); tellLineGone() leaves it to
 * serialGoneNotice() whether one is due, so callers may repeat it.
 */
#include "machine/line_notice.h"

#include "console/console.h"
#include "line/serial_port.h"

void tellLineGone() {
    char notice[kGoneNoticeSize];
    if (serialGoneNotice(notice, sizeof notice)) conPrint(notice);
}

bool lineHasGone() {
    if (!serialLineGone()) return false;
    tellLineGone();
    return true;
}

void tellLineNotes(const LineNotes& notes) {
    if (!notes.empty()) conPrint(notes.text);
}

void tellEndedConnection() {
    if (serialConnectionEnded()) tellLineGone();
}
