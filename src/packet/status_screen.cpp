// The transfer status screen. Values are written in place at fixed field positions;
// the screen is drawn once per transfer and never redrawn.
#include "packet/status_screen.h"

#include <string_view>

#include "console/console.h"
#include "packet/progress.h"
#include "settings/settings.h"

namespace {

// Printed from the home position, so each line break counts towards the rows in placeOf: three of
// them put "File name:" on row 3, and the gap after KBytes puts the packet count on row 8.
// Changing a line here means changing the rows there. The percent row is left blank because its
// label is drawn only once a percentage is known.
constexpr std::string_view kSkeleton =
    "\r\n\r\n\r\n"
    "           File name:\r\n"
    "  KBytes transferred:\r\n"
    "\r\n\r\n\r\n"
    "   Number of packets:\r\n"
    "   Number of retries:\r\n"
    "          Last error: None\r\n"
    "        Last warning: None";
constexpr std::string_view kHelpLine =
    "^X cancels file, ^Z cancels batch, ^E aborts protocol, ^C quits, Return retries";
constexpr std::string_view kPercentLabel = "\r Percent transferred:";
constexpr std::string_view kFileInterrupt = "File interrupt";
constexpr std::string_view kGroupInterrupt = "File group interrupt";
constexpr std::string_view kNonAscii = "Warning - Non Ascii char";

// The labels are 21 characters wide and one blank follows them.
constexpr int kValueColumn = 22;

struct FieldPlace {
    int row;
    int column;
    // Whether the move also clears the rest of the line, so that "7%" written over "100%" leaves
    // no old digits behind.
    bool erase;
};

FieldPlace placeOf(StatusField field) {
    switch (field) {
        case StatusField::kFileName:
            return {3, kValueColumn, true};
        case StatusField::kKBytes:
            return {4, kValueColumn, true};
        case StatusField::kPercent:
            return {5, kValueColumn, true};
        case StatusField::kState:
            return {6, kValueColumn, true};
        case StatusField::kPackets:
            return {8, kValueColumn, false};
        case StatusField::kRetries:
            return {9, kValueColumn, true};
        case StatusField::kLastError:
            return {10, kValueColumn, false};
        case StatusField::kLastWarning:
            return {11, kValueColumn, true};
        case StatusField::kSpackLine:
            return {12, 0, false};
        case StatusField::kRpackLine:
            return {14, 0, false};
        case StatusField::kEndPosition:
            return {17, 0, false};
    }
    // Reached only by a value that is none of the enumerators.
    return {17, 0, false};
}

bool remote() { return sessionFlags.remoteMode != 0; }
bool toScreen() { return sessionFlags.incomingToScreen != 0; }

// The characters of one update of the screen, gathered and then written in one piece:
// the counters change with every record, and a piece costs the console one call where
// its characters one by one cost one each. The characters are the same.
class ScreenPiece {
  public:
    // Characters beyond the buffer are dropped. The longest piece built here is the first
    // percentage: two moves of 6 characters, the label's 22, three digits and the sign make 38 of
    // the 64.
    void add(char c) {
        if (length_ < sizeof text_) text_[length_++] = c;
    }
    void add(std::string_view s) {
        for (char c : s) add(c);
    }
    /// What moveToField writes.
    void moveTo(StatusField field) {
        // With file data going to the console, a move must not disturb it: the retries are left
        // out and an error just starts a new line. Other fields are still positioned, which is why
        // showInterruptMessage and clearWarningField test the mode before they call.
        if (toScreen()) {
            if (field == StatusField::kRetries) return;
            if (field == StatusField::kLastError) {
                add("\r\n");
                return;
            }
        }
        const FieldPlace place = placeOf(field);
        // The VT52 cursor address: ESC Y, then row and column, each raised by 32 to make it
        // printable. Row 5, column 22 goes out as '%' and '6'.
        add("\033Y");
        add(static_cast<char>(place.row + 32));
        add(static_cast<char>(place.column + 32));
        if (place.erase) add("\033K");
    }
    /// What printDecimal writes.
    void decimal(uint16_t n) {
        if (toScreen()) return;
        // Five digits hold the largest value, 65535. They are found from the last to the first and
        // added in reverse: 407 is stored as 7, 0, 4. The loop tests at its end so that 0 still
        // yields one digit.
        char digits[5];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n = static_cast<uint16_t>(n / 10);
        } while (n != 0);
        while (count > 0) add(digits[--count]);
    }
    void write() const { conPrint(std::string_view(text_, length_)); }

  private:
    char text_[64];
    size_t length_ = 0;
};

}  // namespace

void showStatusScreen(StatusDisplay& display) {
    if (!remote()) {
        clearScreen();
        cursorHome();
        conPrint(kSkeleton);
        writeStatusLine(kHelpLine);
    }
    // The freshly drawn screen has no percent label, so the next updatePercent must write it
    // again. The counters are not reset here; fileStarted does that.
    display.percentLabelShown = false;
}

void moveToField(StatusField field) {
    ScreenPiece piece;
    piece.moveTo(field);
    piece.write();
}

void showInterruptMessage(uint8_t key) {
    if (toScreen()) return;
    moveToField(StatusField::kLastWarning);
    conPrint(key == 'X' ? kFileInterrupt : kGroupInterrupt);
}

void showNonAsciiWarning() {
    if (remote()) return;
    moveToField(StatusField::kLastWarning);
    conPrint(kNonAscii);
}

void clearWarningField() {
    if (toScreen()) return;
    // The move alone empties the field, since placeOf marks the warning for erasing.
    moveToField(StatusField::kLastWarning);
}

void showFileName(int drive, const uint8_t* name, int room) {
    if (remote()) return;
    moveToField(StatusField::kFileName);
    if (drive != 0) {
        conOut(static_cast<char>(drive + 64));
        conOut(':');
    }
    // The limit is tested before the character, so a name that fills all of `room` needs no NUL
    // and nothing past it is read.
    int n = 0;
    while (n < room && name[n] != 0) ++n;
    printCountedText(name, n);
}

void updateKBytes(StatusDisplay& display, uint32_t transferred) {
    if (remote()) return;
    const auto k = static_cast<uint16_t>(transferred / 1024);
    // Most calls end here, as the value changes only with each full kilobyte: 1500 and 2047 bytes
    // both show as 1.
    if (k == display.lastKBytesShown) return;
    display.lastKBytesShown = k;
    ScreenPiece piece;
    piece.moveTo(StatusField::kKBytes);
    piece.decimal(k);
    piece.write();
}

void updatePercent(StatusDisplay& display, uint32_t transferred, uint32_t percentUnit) {
    if (remote()) return;
    // Counts grow by whole records, so a count never reads kNothingShown.
    if (transferred == display.lastCountShown) return;
    // Noted even when the length is unknown and nothing is drawn. The test of percentUnit must
    // stay ahead of the division below.
    display.lastCountShown = transferred;
    if (percentUnit == 0) return;
    ScreenPiece piece;
    if (!display.percentLabelShown) {
        // This move clears the row, then the label's leading carriage return takes the cursor back
        // to column 0. The label ends short of the value column, so the second move's erase leaves
        // it standing.
        piece.moveTo(StatusField::kPercent);
        piece.add(kPercentLabel);
        display.percentLabelShown = true;
    }
    piece.moveTo(StatusField::kPercent);
    uint32_t p = transferred / percentUnit;
    // The count can pass a hundred units, as when the division to get the unit was rounded down:
    // 1050 bytes with a unit of 10 give 105, shown as 100.
    if (p > 100) p = 100;
    piece.decimal(static_cast<uint16_t>(p));
    piece.add('%');
    piece.write();
}

void showProgress(StatusDisplay& display, uint32_t transferred, uint32_t percentUnit) {
    updateKBytes(display, transferred);
    updatePercent(display, transferred, percentUnit);
}

void printDecimal(uint16_t n) {
    ScreenPiece piece;
    piece.decimal(n);
    piece.write();
}

void printCountedText(const uint8_t* text, int n) {
    // Message output ends at '$', so each '$' goes out as a single character.
    int start = 0;
    // "A$B" goes out as "A", then '$' alone, then the rest from `start`, "B". Text that ends in
    // '$' leaves `start` equal to n and no rest to print.
    for (int i = 0; i < n; ++i) {
        if (text[i] != '$') continue;
        conPrint(std::string_view(reinterpret_cast<const char*>(text) + start,
                                  static_cast<size_t>(i - start)));
        conOut('$');
        start = i + 1;
    }
    if (start < n) {
        conPrint(std::string_view(reinterpret_cast<const char*>(text) + start,
                                  static_cast<size_t>(n - start)));
    }
}

// percentLabelShown is left alone, because the label is still on the screen when the next file of
// a group starts.
void forgetShownCounters(StatusDisplay& display) {
    display.lastKBytesShown = 0xFFFF;
    display.lastCountShown = kNothingShown;
}

namespace {

// Holds no state: what was shown lives in the caller's StatusDisplay, so one object can serve
// every transfer.
class StatusScreenProgress : public Progress {
  public:
    void fileStarted(StatusDisplay& shown) override { forgetShownCounters(shown); }
    void fileMoved(StatusDisplay& shown, uint32_t transferred, uint32_t percentUnit) override {
        showProgress(shown, transferred, percentUnit);
    }
    void fileNamed(int drive, const uint8_t* name, int room) override {
        showFileName(drive, name, room);
    }
    void fileHeading(const char* name) override {
        conPrint("\r\n\r\n");
        if (name[0]) conPrint(name);
        conPrint("\r\n");
    }
    void error(std::string_view text) override {
        // Needs no test for console data, unlike warning: moveToField itself starts a new line for
        // this field in that mode.
        moveToField(StatusField::kLastError);
        conPrint(text);
    }
    // A file received to the console has no status screen to write in: the warning
    // takes a line of its own.
    void warning(std::string_view first, std::string_view second, std::string_view third) override {
        // The default arguments belong to Progress, so a call with one or two parts must go
        // through the base class; the parts left out arrive empty.
        if (toScreen())
            conPrint("\r\n");
        else
            moveToField(StatusField::kLastWarning);
        conPrint(first);
        conPrint(second);
        conPrint(third);
    }
    void packetsCounted(uint16_t packets) override {
        // Neither mode is tested here; the callers keep to the rule stated at
        // Progress::packetsCounted.
        moveToField(StatusField::kPackets);
        printDecimal(packets);
    }
    // The count stands at its field also in remote mode, but not over data shown on
    // the console.
    void retriesCounted(uint16_t retries) override {
        if (toScreen()) return;
        moveToField(StatusField::kRetries);
        printDecimal(retries);
    }
};

}  // namespace

Progress& statusScreenProgress() {
    // Made on the first call and kept until the program ends, so a Transfer can hold its address
    // by default.
    static StatusScreenProgress screen;
    return screen;
}
