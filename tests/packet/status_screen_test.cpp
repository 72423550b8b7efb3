// The transfer status screen: the exact bytes of the skeleton, the fields, the warning
// writers, the KBytes and percent counters and the number and counted-text printing.
#include "packet/status_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "packet/encoding.h"
#include "packet/file_access.h"
#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"
#include "settings/transfer_state.h"
#include "support/console_fixture.h"

namespace {

// The record of the transfer the tests work on, made afresh for each test.
Transfer transfer;

// Builds the cursor move ESC Y, row, column, with rows and columns counted from 0 and sent as
// characters offset by 32. For row 3, column 22 these are 35 and 54, so the bytes after ESC Y are
// "#6".
std::string at(int row, int column) {
    return std::string("\033Y") + static_cast<char>(row + 32) + static_cast<char>(column + 32);
}
// Erases from the cursor to the end of the line, so a shorter text leaves nothing of a longer one
// behind.
const std::string kErase = "\033K";

// The transfer record is shared by all tests here, so SetUp replaces it: counters and the label
// flag remembered from one test would otherwise suppress output expected in the next.
class StatusScreenTest : public ConsoleFixture {
  protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        transfer = Transfer{};
    }
};

TEST_F(StatusScreenTest, DrawsTheSkeletonAndTheHelpLine) {
    for (bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote mode" : "local");
        sessionFlags.remoteMode = remote;
        // These four are set to values that can be told apart from a reset, so the checks after
        // the drawing show which were touched and which were left alone.
        transfer.display.percentLabelShown = true;
        transfer.record.pointer = 40;
        transfer.record.free = 3;
        transfer.record.nonAsciiWarned = true;
        // Discards what has been printed so far, so that output() below holds only the bytes of
        // the drawing.
        takeOutput();

        showStatusScreen(transfer.display);

        // The line breaks must agree with the rows moveToField() uses: three put the file name on
        // row 3, and the blank lines after KBytes leave rows 5 to 7 free, so the packets land on
        // row 8. Each label ends at column 20, leaving one blank before the fields at column 22.
        // The help line goes to row '8' - 32 = 24, below the rest.
        const std::string screen =
            "\033E\033H"
            "\r\n\r\n\r\n"
            "           File name:\r\n"
            "  KBytes transferred:\r\n"
            "\r\n\r\n\r\n"
            "   Number of packets:\r\n"
            "   Number of retries:\r\n"
            "          Last error: None\r\n"
            "        Last warning: None"
            "\033j\033x1\033Y8 \033p"
            "^X cancels file, ^Z cancels batch, ^E aborts protocol, ^C quits, Return retries"
            "\033q\033k\033y1";
        EXPECT_EQ(output(), remote ? "" : screen);
        // Cleared in remote mode too, where nothing is drawn: the flag must not depend on whether
        // the screen was shown.
        EXPECT_FALSE(transfer.display.percentLabelShown);
        // The record buffer belongs to the encoding: drawing the screen leaves it alone.
        EXPECT_EQ(transfer.record.pointer, 40);
        EXPECT_EQ(transfer.record.free, 3);
        EXPECT_TRUE(transfer.record.nonAsciiWarned);
    }
}

TEST_F(StatusScreenTest, MovesToEachField) {
    struct Case {
        StatusField field;
        bool toScreen;
        std::string bytes;
    };
    // The fields for the file name, KBytes, percent, state, retries and last warning are erased on
    // arrival; the others are only moved to, so whatever stood there remains until it is
    // overwritten.
    const Case cases[] = {
        {StatusField::kFileName, false, at(3, 22) + kErase},
        {StatusField::kKBytes, false, at(4, 22) + kErase},
        {StatusField::kPercent, false, at(5, 22) + kErase},
        {StatusField::kState, false, at(6, 22) + kErase},
        {StatusField::kPackets, false, at(8, 22)},
        {StatusField::kRetries, false, at(9, 22) + kErase},
        {StatusField::kLastError, false, at(10, 22)},
        {StatusField::kLastWarning, false, at(11, 22) + kErase},
        {StatusField::kSpackLine, false, at(12, 0)},
        {StatusField::kRpackLine, false, at(14, 0)},
        {StatusField::kEndPosition, false, at(17, 0)},
        // With received data on the screen: no retries, errors on a new line.
        {StatusField::kRetries, true, ""},
        {StatusField::kLastError, true, "\r\n"},
        {StatusField::kPackets, true, at(8, 22)},
        {StatusField::kLastWarning, true, at(11, 22) + kErase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "field " << static_cast<int>(c.field) << " to screen " << c.toScreen);
        // Set in every round, both ways, so no case inherits the setting of the one before.
        sessionFlags.incomingToScreen = c.toScreen;
        takeOutput();
        moveToField(c.field);
        EXPECT_EQ(output(), c.bytes);
    }
}

TEST_F(StatusScreenTest, RemoteModeStillPlacesRetriesAndErrors) {
    sessionFlags.remoteMode = 1;
    moveToField(StatusField::kRetries);
    // Printed between the two moves to show that the number itself also goes out in remote mode,
    // right after the erase.
    printDecimal(3);
    moveToField(StatusField::kLastError);
    EXPECT_EQ(output(), at(9, 22) + kErase + "3" + at(10, 22));
}

TEST_F(StatusScreenTest, WritesTheFixedWarnings) {
    const std::string field = at(11, 22) + kErase;
    struct Case {
        const char* what;
        // One signature for all the writers, so they fit one table. Those that take no key are
        // wrapped in lambdas that ignore it.
        std::function<void(uint8_t key)> write;
        uint8_t key;
        bool remote;
        bool toScreen;
        std::string bytes;
    };
    // The two settings silence different writers. Remote mode stops the non-ASCII warning but not
    // the interrupt message, while received data on the screen stops the interrupt message and the
    // clearing.
    const Case cases[] = {
        {"file interrupt", showInterruptMessage, 'X', false, false, field + "File interrupt"},
        {"group interrupt", showInterruptMessage, 'Z', false, false,
         field + "File group interrupt"},
        {"interrupt in remote mode", showInterruptMessage, 'X', true, false,
         field + "File interrupt"},
        {"interrupt with data on the screen", showInterruptMessage, 'X', false, true, ""},
        {"non-ASCII", [](uint8_t) { showNonAsciiWarning(); }, 0, false, false,
         field + "Warning - Non Ascii char"},
        {"non-ASCII in remote mode", [](uint8_t) { showNonAsciiWarning(); }, 0, true, false, ""},
        {"clear", [](uint8_t) { clearWarningField(); }, 0, false, false, field},
        {"clear with data on the screen", [](uint8_t) { clearWarningField(); }, 0, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sessionFlags.remoteMode = c.remote;
        sessionFlags.incomingToScreen = c.toScreen;
        takeOutput();
        c.write(c.key);
        EXPECT_EQ(output(), c.bytes);
    }
}

TEST_F(StatusScreenTest, ShowsTheFileName) {
    // The drive is a number: 2 appears as "B:". The first row holds a 2 as well but has
    // `driveGiven` off, which proves that the number alone brings no prefix.
    struct Case {
        const char* what;
        bool driveGiven;
        uint8_t drive;
        bool remote;
        std::string bytes;
    };
    const std::string field = at(3, 22) + kErase;
    const Case cases[] = {
        {"name only", false, 2, false, field + "REPORT.TXT"},
        {"with its drive", true, 2, false, field + "B:REPORT.TXT"},
        {"remote mode", true, 2, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is shown from the packet's data area, where it ends at a NUL; the size passed
        // along is that of the whole area, not of the name.
        std::strcpy(reinterpret_cast<char*>(transfer.packet.data), "REPORT.TXT");
        transferState.driveGiven = c.driveGiven;
        transfer.file.fcb.drive = c.drive;
        sessionFlags.remoteMode = c.remote;
        takeOutput();
        // A drive of 0 stands for "none given", so the choice is made here by the caller and the
        // function sees only the number.
        showFileName(transferState.driveGiven ? transfer.file.fcb.drive : 0, transfer.packet.data,
                     sizeof transfer.packet.data);
        EXPECT_EQ(output(), c.bytes);
    }
}

// The count is whole units of 1024 bytes, rounded down. 896 bytes show 0, and 1000 are still 0, so
// nothing is printed; 3072 show 3, and 3968 are still 3.
TEST_F(StatusScreenTest, KBytesChangeOnlyWhenTheValueDoes) {
    const std::string field = at(4, 22) + kErase;
    struct Step {
        uint32_t bytes;
        bool forget;
        std::string shown;
    };
    const Step steps[] = {
        {896, false, field + "0"},
        {1000, false, ""},
        {3072, false, field + "3"},
        {3072 + 896, false, ""},
        {3072, true, field + "3"},  // a new file shows its value whatever it is
        {1024u * 1234, false, field + "1234"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.bytes);
        // Must come before the update, as it makes the next value count as changed. Without it the
        // second 3072 would print nothing, since 3 is already on the screen.
        if (s.forget) forgetShownCounters(transfer.display);
        transfer.file.bytesTransferred = s.bytes;
        takeOutput();
        updateKBytes(transfer.display, transfer.file.bytesTransferred);
        EXPECT_EQ(output(), s.shown);
    }
    sessionFlags.remoteMode = 1;
    // Forgotten first, so the silence that follows is due to remote mode and not to an unchanged
    // value.
    forgetShownCounters(transfer.display);
    takeOutput();
    updateKBytes(transfer.display, transfer.file.bytesTransferred);
    EXPECT_EQ(output(), "");
}

TEST_F(StatusScreenTest, PercentFollowsTheRecords) {
    const std::string field = at(5, 22) + kErase;
    // The label is written from column 0 after a carriage return, which leaves the cursor short of
    // the field; the field is therefore moved to a second time before the first number.
    const std::string label = field + "\r Percent transferred:";
    struct Step {
        const char* what;
        // The number of bytes that make one percent. A unit of 0 marks a file too small to count,
        // for which nothing is shown, not even the label.
        uint32_t unit;
        uint32_t bytes;
        bool newFile;
        std::string shown;
    };
    // The percentage is bytes divided by the unit, rounded down and capped: 128 / 10 = 12, 896 /
    // 10 = 89, and 1280 / 10 = 128 shows as 100. A refresh follows the byte count and not the
    // percentage, so 32% is printed three times. From 65664 to 131200 is exactly 65536, a change
    // that a comparison of the low 16 bits would miss.
    const Step steps[] = {
        {"99-byte file", 0, 0, true, ""},
        {"99-byte file, later", 0, 128, false, ""},
        {"1000-byte file, first record", 10, 128, true, label + field + "12%"},
        {"second record", 10, 256, false, field + "25%"},
        {"seventh record", 10, 896, false, field + "89%"},
        {"no change", 10, 896, false, ""},
        {"next file keeps the label", 10, 128, true, field + "12%"},
        {"never above 100", 10, 1280, false, field + "100%"},
        // A file of 200,000 bytes past 64 KB: every change of the count is a refresh,
        // also one of exactly 64 KB.
        {"200000-byte file, below 64 KB", 2000, 65408, true, field + "32%"},
        {"at 64 KB", 2000, 65536, false, field + "32%"},
        {"past 64 KB", 2000, 65664, false, field + "32%"},
        {"64 KB further on", 2000, 131200, false, field + "65%"},
        {"same count again", 2000, 131200, false, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Forgets the count but not the label, which stays on the screen from file to file until
        // the skeleton is drawn again.
        if (s.newFile) forgetShownCounters(transfer.display);
        transfer.file.percentUnit = s.unit;
        transfer.file.bytesTransferred = s.bytes;
        takeOutput();
        updatePercent(transfer.display, transfer.file.bytesTransferred, transfer.file.percentUnit);
        EXPECT_EQ(output(), s.shown);
    }
    sessionFlags.remoteMode = 1;
    forgetShownCounters(transfer.display);
    takeOutput();
    updatePercent(transfer.display, transfer.file.bytesTransferred, transfer.file.percentUnit);
    EXPECT_EQ(output(), "");
}

TEST_F(StatusScreenTest, PrintsDecimals) {
    // Covers each length from one to five digits, zeros inside and at the end, a value above 32767
    // that must not turn negative, and the largest 16-bit number.
    const std::pair<uint16_t, std::string> cases[] = {
        {0, "0"},     {7, "7"},         {10, "10"},       {99, "99"},
        {100, "100"}, {40960, "40960"}, {65535, "65535"},
    };
    for (const auto& [n, text] : cases) {
        takeOutput();
        printDecimal(n);
        EXPECT_EQ(output(), text);
    }
    // Numbers are held back while received data goes to the screen, so they do not end up in the
    // middle of it.
    sessionFlags.incomingToScreen = 1;
    takeOutput();
    printDecimal(42);
    EXPECT_EQ(output(), "");
}

TEST_F(StatusScreenTest, PrintsCountedTextWithEveryCharacter) {
    // The length alone decides where the text ends: '$', NUL and control characters go out like
    // any other. The row with the NUL gives its length of 7 to the string as well, as it would
    // otherwise be cut after two characters.
    const std::pair<std::string, int> cases[] = {
        {"plain", 5}, {"a$b", 3},  {"$", 1},
        {"ab$", 3},   {"$$x$", 4}, {std::string("\001#\0$\r\n\033", 7), 7},
        {"abc$", 2},  // only n characters
        {"abc", 0},
    };
    for (const auto& [text, n] : cases) {
        SCOPED_TRACE(text);
        takeOutput();
        printCountedText(reinterpret_cast<const uint8_t*>(text.data()), n);
        // The expected text is the first n characters: "abc$" with 2 gives "ab", and a count of 0
        // prints nothing.
        EXPECT_EQ(output(), text.substr(0, static_cast<size_t>(n)));
    }
}

}  // namespace
