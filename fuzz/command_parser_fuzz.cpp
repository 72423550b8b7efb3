// Feeds arbitrary bytes to the command parser, as keys typed at the keyboard or as a
// command source, and parses them with every kind of field: keywords with help and
// completion, file specifications with completion of file names, free text, literal
// characters, confirmations and sub-prompts. After every field the line must still lie
// within its buffer, and every text within its room. A parse that never ends shows up
// as a time-out.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "cmdline/parser.h"
#include "cmdline/take.h"
#include "console/console.h"
#include "console/keyboard.h"
#include "host/drives.h"
#include "host/fcb.h"
#include "host/system.h"
#include "settings/keyword_table.h"
#include "settings/settings.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkLine() {
    const CommandParser& p = commandParser;
    check(p.fillPos >= 0 && p.fillPos <= kCommandLineSize);
    check(p.parsePos >= 0 && p.parsePos <= p.fillPos);
    check(p.charCount == p.fillPos);
}

enum Field : uint16_t { kConfirm, kFile, kLiteral, kNoWild, kSub, kText };
constexpr KeywordEntry kFieldEntries[] = {
    {"CONFIRM", kConfirm}, {"FILE", kFile}, {"FILES", kFile}, {"LITERAL", kLiteral},
    {"NOWILD", kNoWild},   {"SUB", kSub},   {"TEXT", kText},
};
constexpr KeywordTable kFields = makeKeywordTable(kFieldEntries);
constexpr KeywordEntry kAnswerEntries[] = {{"NO", 0}, {"YES", 1}};
constexpr KeywordTable kAnswers = makeKeywordTable(kAnswerEntries);

bool parseOneCommand() {
    uint16_t field = 0;
    bool ok = parseKeyword(kFields, "\r\nfields", true, field);
    checkLine();
    if (!ok) return false;
    Fcb fcb;
    char text[kCommandLineSize];
    int length = -1;
    switch (field) {
        case kFile:
        case kNoWild:
            ok = parseFileSpec(fcb, " file", field == kFile, field == kNoWild);
            break;
        case kText:
            ok = parseText(text, " text", length);
            check(!ok || (length >= 0 && length < kCommandLineSize));
            break;
        case kLiteral:
            ok = nextCommandChar().c >= 0;
            break;
        case kSub:
            ok = promptedParse("S>", [] {
                uint16_t answer = 0;
                bool answered = parseKeyword(kAnswers, nullptr, false, answer);
                checkLine();
                return answered && confirmLine();
            });
            break;
        default:
            break;
    }
    checkLine();
    if (ok) ok = confirmLine();
    checkLine();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = false;
    static std::string captured;
    if (!started) {
        initDrives();
        started = true;
    }
    if (size < 1) return 0;
    // The first byte chooses the system version, debug mode and where the bytes come
    // from; a pipe holds the keys, so they are kept below its capacity.
    const uint8_t mode = data[0];
    const char* keys = reinterpret_cast<const char*>(data + 1);
    const int count = static_cast<int>(size - 1 > 4096 ? 4096 : size - 1);

    resetSettings();
    resetCommandSources();
    resetParser();
    dosMajorVersion = (mode & 1) ? 0 : 2;
    captured.clear();
    consoleCaptureForTest(&captured);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const bool fromSource = (mode & 2) != 0;
    if (!fromSource && count > 0) {
        ssize_t written = write(fds[1], keys, size_t(count));
        (void)written;
    }
    close(fds[1]);
    keyboardUseFd(fds[0]);
    if (fromSource && count > 0) pushTextSource(keys, count, false);

    try {
        // Each command consumes input; once the keys are used up the keyboard reports
        // its end. The bound only keeps a fault from hiding behind an endless loop.
        for (int commands = 0; commands < 100000; ++commands) {
            promptedParse("P>", parseOneCommand);
            checkLine();
        }
        check(false);
    } catch (const KeyboardClosedError&) {
    } catch (const EndProgramRequest&) {
    }
    checkLine();
    consoleCaptureForTest(nullptr);
    keyboardUseFd(0);
    close(fds[0]);
    resetCommandSources();
    resetParser();
    return 0;
}
