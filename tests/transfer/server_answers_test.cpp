// The server's answers to file questions: what each question answers or refuses, with
// hostile names (links out of the drive, "../", absolute paths, wildcards), and the
// files on the drive afterwards; then the answers on the line, as a client reads them.
#include "transfer/server_answers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "host/drives.h"
#include "settings/settings.h"
#include "support/pty_harness.h"
#include "transfer/server.h"
#include "transfer/transfer_fixture.h"

namespace {

// Unformatted iterators keep each byte, spaces and CR LF included. A file that cannot be opened
// reads as an empty string, so a comparison with expected contents fails there instead of
// throwing.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drive A holds NOTE.TXT, OTHER.DOC, LONGFILE.TXT, the directory sub with INNER.TXT,
// a link inlink.txt to NOTE.TXT, and two links out of the drive: OUTLINK.TXT to a file
// and outdir to a directory (both elsewhere, holding SECRET.TXT). Drive B holds
// BFILE.TXT.
class ServerAnswersTest : public TransferFixture {
  protected:
    // The base fixture is set up before the drives are filled. The set-up runs again for each
    // parameterised case, so what one DELETE case removes is there again for the next.
    void SetUp() override {
        TransferFixture::SetUp();
        // A writable array, not a pointer to a literal: mkdtemp puts the generated name over the
        // six X's in place.
        char pattern[] = "/tmp/drovik-outside-XXXXXX";
        outside_ = mkdtemp(pattern);
        std::ofstream(outside_ + "/SECRET.TXT") << "secret\r\n";
        drives().writeFile("NOTE.TXT", "note text\r\n");
        drives().writeFile("OTHER.DOC", "other");
        drives().writeFile("LONGFILE.TXT", "long");
        std::filesystem::create_directory(drives().path("sub"));
        drives().writeFile("sub/INNER.TXT", "inner text\r\n");
        drives().writeFile("BFILE.TXT", "b text\r\n", 2);
        // The target comes first, the link's name second. The lower-case name also serves the case
        // rules: "*.txt" in the long-names mode finds it and leaves NOTE.TXT alone.
        std::filesystem::create_symlink(drives().path("NOTE.TXT"), drives().path("inlink.txt"));
        // The target exists and can be read, so a "not found" for this name comes from where the
        // link leads and not from a dangling link.
        std::filesystem::create_symlink(outside_ + "/SECRET.TXT", drives().path("OUTLINK.TXT"));
        std::filesystem::create_directory_symlink(outside_, drives().path("outdir"));
    }
    void TearDown() override {
        // The error_code overload does not throw, so a failed removal cannot keep the base
        // fixture's TearDown from running.
        std::error_code ec;
        std::filesystem::remove_all(outside_, ec);
        TransferFixture::TearDown();
    }
    /// What the partner sees of the answer: its text, or the contents TYPE shows.
    static std::string shown(const FileAnswer& a) {
        // An answer with a file set is judged by that file's bytes, and its text is then not
        // looked at.
        return a.file.empty() ? a.text : readAll(a.file);
    }
    /// Drive B's directory as a name relative to drive A's: "../drovik-drive-XXXXXX".
    std::string driveBFromA() {
        // This reaches drive B only while both drives' directories lie side by side under one
        // parent. Were they apart, the name would lead nowhere and a refusal would prove nothing.
        return "../" + std::filesystem::path(drives().dir(2)).filename().string();
    }
    std::string outside_;
};

// One question and what must hold after it. The cases are written by position: the fields from
// shows on have defaults, so a case may stop early, but one that needs a later field fills those
// before it with {}.
struct QuestionCase {
    // Becomes part of the test's name, so it takes letters, digits and underscores alone and must
    // be unique within its suite.
    const char* name;
    char letter;
    // May hold {B} or {OUT}, which the test replaces at run time: the directories they stand for
    // do not exist yet when the cases are built. A std::string can also carry a NUL inside the
    // name.
    std::string argument;
    std::string refusal;                  ///< the error text; empty when answered
    std::vector<std::string> shows = {};  ///< in the answer
    std::vector<std::string> hides = {};  ///< never in the answer
    std::vector<std::string> gone = {};   ///< drive A's files that no longer exist
    std::vector<std::string> stay = {};   ///< drive A's files that still exist
    bool longNames = false;               ///< asked in the long-names mode
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failures.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const QuestionCase& c, std::ostream* os) { *os << c.name; }

// The refusals are compared whole, so a change of wording in the answers has to be made here too.
const char kNotFound[] = "Drovik-MS: File not found";
const char kIllegal[] = "Drovik-MS: Illegal file name";
const char kNoDir[] = "Drovik-MS: No such directory";
// Nothing outside the drive, nor a link out of it, shows in any answer.
const std::vector<std::string> kOutside = {"OUTLINK", "outdir", "SECRET", "secret"};

// Joins the filled drives with a case as parameter. Both instantiations below run the same test
// body over their own list.
class ServerQuestions : public ServerAnswersTest,
                        public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(ServerQuestions, AnswersWithinTheDrives) {
    const QuestionCase& c = GetParam();
    // A copy, since the parameter is const and the placeholders are replaced in it.
    std::string argument = c.argument;
    // The 3 is the length of "{B}". So "{B}/BFILE.TXT" becomes "../drovik-drive-XXXXXX/BFILE.TXT",
    // a path to a file that does exist on drive B.
    const size_t at = argument.find("{B}");
    if (at != std::string::npos) argument.replace(at, 3, driveBFromA());
    // Likewise 5 characters for "{OUT}", which gives an absolute host path to the directory the
    // links lead to.
    if (argument.find("{OUT}") != std::string::npos)
        argument.replace(argument.find("{OUT}"), 5, outside_);

    sessionFlags.longNames = c.longNames ? 1 : 0;
    // These files exist in the long-names cases alone, so the counts in the other suite, such as
    // "4 files", stay right.
    if (c.longNames) {
        drives().writeFile("My Notes-1.txt", "long text\r\n");
        // A file whose name really contains a star. Beside "abc" it tells a literal match from a
        // wildcard one: "a[*]" must delete "a*" and leave "abc", which a plain "a*" would match as
        // well.
        drives().writeFile("a*", "star");
        drives().writeFile("abc", "abc");
    }
    // Asks the answering function directly, with no line or packets between. The tests on the line
    // further down cover the transport.
    const FileAnswer a = answerFileQuestion(static_cast<uint8_t>(c.letter), argument);
    sessionFlags.longNames = 0;
    // Checks both ways: with an empty expected refusal the question must have been answered,
    // otherwise it must fail with exactly that text.
    EXPECT_EQ(a.refusal, c.refusal) << "header " << a.header << "\n" << a.text;
    const std::string text = shown(a);
    for (const std::string& s : c.shows)
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : c.hides)
        EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    // Holds for each case whatever its own hides list says, so a case need not repeat these words.
    for (const std::string& s : kOutside)
        EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& f : c.gone) EXPECT_FALSE(drives().exists(f)) << f;
    // symlink_status looks at the link itself and does not follow it. DeleteAFile needs that: once
    // NOTE.TXT is gone, inlink.txt points at nothing, yet the link must still count as staying.
    for (const std::string& f : c.stay)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(drives().path(f))))
            << f;
    // Whatever was asked, the files outside stay, and so do the links out.
    EXPECT_EQ(readAll(outside_ + "/SECRET.TXT"), "secret\r\n");
    // Even "*.*" has to pass over the links out. is_symlink examines the link, so one replaced by
    // a plain file of the same name would fail here too.
    EXPECT_TRUE(std::filesystem::is_symlink(drives().path("OUTLINK.TXT")));
    EXPECT_TRUE(std::filesystem::is_symlink(drives().path("outdir")));
}

// The two links out are left off, as the test body checks them after each question. This must stay
// above the instantiations that use it.
const std::vector<std::string> kAllOfA = {"NOTE.TXT", "OTHER.DOC", "LONGFILE.TXT", "inlink.txt",
                                          "sub"};

// The counts in DirectoryOfAll: NOTE.TXT, OTHER.DOC, LONGFILE.TXT and inlink.txt make 4 files and
// sub makes 1 directory, while the links out are in neither. TypeANul passes its length, 8 letters
// plus the NUL plus x = 10, because the literal would otherwise end at the NUL. "A:/\r\n" includes
// the line end to show that no directory follows the slash. DELETE takes no path in this mode,
// hence kIllegal where TYPE gives kNotFound, and LONGFILENAME.TXT is refused rather than cut to
// the existing LONGFILE.TXT.
INSTANTIATE_TEST_SUITE_P(
    Server, ServerQuestions,
    ::testing::Values(
        // DIRECTORY
        QuestionCase{"DirectoryOfAll",
                     'D',
                     "",
                     "",
                     {"NOTE.TXT ", "OTHER.DOC", "inlink.txt", "<DIR>", "4 files", "1 directory"},
                     {},
                     {},
                     kAllOfA},
        QuestionCase{"DirectoryWildcardAnyCase",
                     'D',
                     "*.txt",
                     "",
                     {"NOTE.TXT", "LONGFILE.TXT", "inlink.txt", "3 files"},
                     {"OTHER.DOC", "sub"}},
        QuestionCase{"DirectoryOfASubdirectory", 'D', "sub", "", {"INNER.TXT", "1 file"}, {"NOTE"}},
        QuestionCase{"DirectoryBackslashes", 'D', "\\sub\\*.TXT", "", {"INNER.TXT"}, {"NOTE"}},
        QuestionCase{"DirectoryOfDriveB", 'D', "B:", "", {"BFILE.TXT"}, {"NOTE"}},
        QuestionCase{"DirectoryUpOutOfTheDrive", 'D', "..", kNotFound},
        QuestionCase{"DirectoryUpWithAPattern", 'D', "../*", kNotFound},
        QuestionCase{"DirectoryOfDriveBByItsPath", 'D', "{B}", kNotFound},
        QuestionCase{"DirectoryAbsoluteHostPath", 'D', "/etc", kNotFound},
        QuestionCase{"DirectoryAbsoluteOutside", 'D', "{OUT}", kNotFound},
        QuestionCase{"DirectoryThroughALinkOut", 'D', "outdir", kNotFound},
        QuestionCase{"DirectoryInsideALinkOut", 'D', "outdir/*", kNotFound},
        QuestionCase{"DirectoryOfTheLinkOutByName", 'D', "OUTLINK.TXT", kNotFound},
        QuestionCase{"DirectoryNoMatch", 'D', "*.xyz", kNotFound},
        QuestionCase{"DirectoryNoSuchDrive", 'D', "Q:*", kIllegal},
        // TYPE
        QuestionCase{"TypeAFile", 'T', "note.txt", "", {"note text\r\n"}},
        QuestionCase{"TypeInASubdirectory", 'T', "sub/inner.txt", "", {"inner text"}},
        QuestionCase{"TypeFromTheTop", 'T', "/sub/INNER.TXT", "", {"inner text"}},
        QuestionCase{"TypeALinkInside", 'T', "inlink.txt", "", {"note text"}},
        QuestionCase{"TypeOnDriveB", 'T', "b:bfile.txt", "", {"b text"}},
        QuestionCase{"TypeALinkOut", 'T', "OUTLINK.TXT", kNotFound},
        QuestionCase{"TypeThroughADirectoryLinkOut", 'T', "outdir/SECRET.TXT", kNotFound},
        QuestionCase{"TypeUpOutOfTheDrive", 'T', "{B}/BFILE.TXT", kNotFound},
        QuestionCase{"TypeAbsoluteHostPath", 'T', "{OUT}/SECRET.TXT", kNotFound},
        QuestionCase{"TypeSystemFile", 'T', "/etc/passwd", kNotFound},
        QuestionCase{"TypeAWildcard", 'T', "*.TXT", kNotFound},
        QuestionCase{"TypeADirectory", 'T', "sub", kNotFound},
        QuestionCase{"TypeNothing", 'T', "", kIllegal},
        QuestionCase{"TypeANul", 'T', std::string("NOTE.TXT\0x", 10), kIllegal},
        // SPACE
        QuestionCase{"SpaceOfTheDrive", 'U', "", "", {"bytes total disk space", "bytes available"}},
        QuestionCase{"SpaceOfASubdirectory", 'U', "sub", "", {"bytes available on disk"}},
        QuestionCase{"SpaceThroughALinkOut", 'U', "outdir", kNoDir},
        QuestionCase{"SpaceUpOutOfTheDrive", 'U', "..", kNoDir},
        // CWD
        QuestionCase{"CwdIntoASubdirectory", 'C', "sub", "", {"A:/sub"}},
        QuestionCase{"CwdToTheTop", 'C', "/", "", {"A:/\r\n"}},
        QuestionCase{"CwdWithNothing", 'C', "", "", {"A:/\r\n"}},
        QuestionCase{"CwdUpOutOfTheDrive", 'C', "..", kNoDir},
        QuestionCase{"CwdToDriveBByItsPath", 'C', "{B}", kNoDir},
        QuestionCase{"CwdAbsoluteHostPath", 'C', "/tmp", kNoDir},
        QuestionCase{"CwdAbsoluteOutside", 'C', "{OUT}", kNoDir},
        QuestionCase{"CwdThroughALinkOut", 'C', "outdir", kNoDir},
        QuestionCase{"CwdToAFile", 'C', "NOTE.TXT", kNoDir},
        // DELETE
        QuestionCase{"DeleteAFile",
                     'E',
                     "note.txt",
                     "",
                     {"NOTE.TXT"},
                     {},
                     {"NOTE.TXT"},
                     {"OTHER.DOC", "inlink.txt"}},
        QuestionCase{"DeleteAWildcard",
                     'E',
                     "*.TXT",
                     "",
                     {"NOTE.TXT", "LONGFILE.TXT", "INLINK.TXT"},
                     {},
                     {"NOTE.TXT", "LONGFILE.TXT", "inlink.txt"},
                     {"OTHER.DOC", "sub/INNER.TXT"}},
        QuestionCase{"DeleteEverything",
                     'E',
                     "*.*",
                     "",
                     {"OTHER.DOC"},
                     {},
                     {"NOTE.TXT", "OTHER.DOC", "LONGFILE.TXT"},
                     {"sub/INNER.TXT"}},
        QuestionCase{"DeleteOnDriveB", 'E', "B:*.*", "", {"BFILE.TXT"}, {}, {}, {"NOTE.TXT"}},
        QuestionCase{"DeleteALinkOut", 'E', "OUTLINK.TXT", kNotFound},
        QuestionCase{"DeleteUpOutOfTheDrive", 'E', "{B}/BFILE.TXT", kIllegal},
        QuestionCase{
            "DeleteInASubdirectory", 'E', "sub/INNER.TXT", kIllegal, {}, {}, {}, {"sub/INNER.TXT"}},
        QuestionCase{"DeleteAbsoluteOutside", 'E', "{OUT}/SECRET.TXT", kIllegal},
        QuestionCase{"DeleteALongNameNeverItsShortForm",
                     'E',
                     "LONGFILENAME.TXT",
                     kIllegal,
                     {},
                     {},
                     {},
                     {"LONGFILE.TXT"}},
        QuestionCase{"DeleteNothingMatches", 'E', "NONE.*", kNotFound, {}, {}, {}, kAllOfA},
        QuestionCase{"DeleteNoSuchDrive", 'E', "Q:NOTE.TXT", kIllegal, {}, {}, {}, {"NOTE.TXT"}},
        QuestionCase{"DeleteNothing", 'E', "", kIllegal, {}, {}, {}, kAllOfA},
        // HELP
        QuestionCase{"Help",
                     'H',
                     "",
                     "",
                     {"REMOTE CWD", "REMOTE DELETE", "REMOTE DIRECTORY", "REMOTE HELP",
                      "REMOTE SPACE", "REMOTE TYPE"},
                     {"REMOTE HOST"}}),
    [](const auto& param) { return std::string(param.param.name); });

// In the long-names mode the names are matched as they are, with the shell's
// wildcards, and DELETE takes paths; nothing outside the drive is ever touched.
INSTANTIATE_TEST_SUITE_P(
    LongNames, ServerQuestions,
    ::testing::Values(
        QuestionCase{"DirectoryCaseKept",
                     'D',
                     "*.txt",
                     "",
                     {"My Notes-1.txt", "inlink.txt"},
                     {"NOTE.TXT", "LONGFILE.TXT"},
                     {},
                     {},
                     true},
        QuestionCase{"DirectorySet",
                     'D',
                     "[NO]*",
                     "",
                     {"NOTE.TXT", "OTHER.DOC"},
                     {"LONGFILE"},
                     {},
                     {},
                     true},
        QuestionCase{"DirectoryUpOutOfTheDrive", 'D', "../*", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"TypeAsTyped", 'T', "My Notes-1.txt", "", {"long text"}, {}, {}, {}, true},
        QuestionCase{"TypeOtherCase", 'T', "note.txt", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"TypeALinkOut", 'T', "OUTLINK.TXT", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"DeleteALongName",
                     'E',
                     "My Notes-1.txt",
                     "",
                     {"My Notes-1.txt"},
                     {},
                     {"My Notes-1.txt"},
                     {"NOTE.TXT"},
                     true},
        QuestionCase{"DeleteCaseKept",
                     'E',
                     "*.TXT",
                     "",
                     {"NOTE.TXT", "LONGFILE.TXT"},
                     {"inlink", "My Notes"},
                     {"NOTE.TXT", "LONGFILE.TXT"},
                     {"inlink.txt", "My Notes-1.txt", "OTHER.DOC"},
                     true},
        QuestionCase{"DeleteInASubdirectory",
                     'E',
                     "sub/INNER.TXT",
                     "",
                     {"INNER.TXT"},
                     {},
                     {"sub/INNER.TXT"},
                     {"NOTE.TXT"},
                     true},
        QuestionCase{"DeleteFromTheTop",
                     'E',
                     "/sub/*",
                     "",
                     {"INNER.TXT"},
                     {},
                     {"sub/INNER.TXT"},
                     {"NOTE.TXT"},
                     true},
        QuestionCase{"DeleteANameWithAWildcardOnlyItself",
                     'E',
                     "a[*]",
                     "",
                     {"a*"},
                     {"abc"},
                     {"a*"},
                     {"abc"},
                     true},
        QuestionCase{"DeleteALinkOut", 'E', "OUTLINK.TXT", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"DeleteThroughALinkOut", 'E', "outdir/*", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{
            "DeleteUpOutOfTheDrive", 'E', "{B}/BFILE.TXT", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"DeleteAbsoluteOutside", 'E', "{OUT}/*", kNotFound, {}, {}, {}, {}, true},
        QuestionCase{"DeleteNothing", 'E', "", kIllegal, {}, {}, {}, kAllOfA, true}),
    [](const auto& param) { return std::string(param.param.name); });

// The steps build on each other: each question is asked from the directory the one before left
// behind, so their order matters.
TEST_F(ServerAnswersTest, CwdMovesOnlyWithinTheDriveAndNamesFollowIt) {
    EXPECT_EQ(answerFileQuestion('C', "sub").refusal, "");
    // canonical resolves links in the host's own path, for instance where the temporary directory
    // is itself a link. The plain path could then differ from the one reported.
    EXPECT_EQ(driveDirectory(1), std::filesystem::canonical(drives().path("sub")).string());
    FileAnswer a = answerFileQuestion('D', "");
    EXPECT_NE(a.text.find("INNER.TXT"), std::string::npos) << a.text;
    // An empty argument lists the current directory, so the header shows sub and the pattern "*".
    EXPECT_EQ(a.header, "DIRECTORY A:/sub/*");
    // INNER.TXT lies in sub and not at the top, so finding it by its bare name shows that TYPE
    // follows the CWD.
    EXPECT_EQ(answerFileQuestion('T', "inner.txt").refusal, "");
    // From the top of the drive with a leading slash, whatever the current directory.
    EXPECT_EQ(shown(answerFileQuestion('T', "/note.txt")), "note text\r\n");
    // DELETE acts on the current directory; a name from the top is refused there.
    EXPECT_EQ(answerFileQuestion('E', "/NOTE.TXT").refusal, kIllegal);
    EXPECT_TRUE(drives().exists("NOTE.TXT"));
    // The first ".." leads from sub to the top of the drive. The second would leave the drive and
    // is refused.
    EXPECT_EQ(answerFileQuestion('C', "..").refusal, "");
    EXPECT_EQ(answerFileQuestion('C', "..").refusal, kNoDir);
    // The refused ".." must not have moved anything: drive A is still at its top.
    EXPECT_EQ(driveDirectory(1), std::filesystem::canonical(drives().dir(1)).string());
    // Drive B's directory changes on its own; the current drive stays A.
    EXPECT_EQ(answerFileQuestion('C', "B:/").refusal, "");
    // Naming B: in a CWD sets that drive's directory without selecting the drive.
    EXPECT_EQ(currentDrive(), 1);
}

// ---- On the line ----

// A client's side of one file question: the information exchange, the generic command,
// then the text answer received (X, D..., Z, B) and acknowledged.
struct Answered {
    // Empty only when the answer came through to its B packet. Header and data may be partly
    // filled when this is set.
    std::string error;  ///< the error packet's text, or what went wrong
    std::string header;
    std::string data;
    // Includes the packet that ended the exchange, so a plain refusal leaves "E".
    std::string trace;  ///< the type letters of the packets received
};

// Needs a server already running on the line. The field is the command letter, then a length
// character (length plus 32) and the argument: in "C#sub" the '#' is 35, for 3 characters.
Answered ask(partner::PacketLine& line, char checkType, const std::string& field) {
    Answered r;
    partner::PartnerConfig config;
    config.checkType = checkType;
    // An earlier answer may have left the line at another check. The exchange and the command both
    // go with the 1-character one.
    line.setCheckType(1);
    line.send('I', 0, partner::buildInitData(partner::fieldsOf(config)));
    auto p = line.receive(3000);
    if (!p || p->type != 'Y') {
        r.error = "no answer to the information exchange";
        return r;
    }
    const partner::Agreement agreed = partner::agree(config, partner::parseInitData(p->data));
    // The command starts at number 0 again. It is encoded with the prefixes just agreed, which is
    // why the exchange has to come first.
    line.send('G', 0, partner::encode(field, agreed.prefixes));
    p = line.receive(3000);
    if (!p) {
        r.error = "no answer to the command";
        return r;
    }
    // Packet numbers run from 0 to 63 and then start at 0 again. Each turn takes one received
    // packet, starting with the reply to the command.
    for (int expected = 0;; expected = (expected + 1) % 64) {
        r.trace += p->type;
        const std::string text = partner::decode(p->data, agreed.prefixes);
        // Tested before the number, so a refusal is reported with its text whatever number it
        // carries.
        if (p->type == 'E') {
            r.error = text;
            return r;
        }
        // A packet sent a second time counts as an error as well: this client expects a line
        // without losses and does not handle repeats.
        if (p->seq != expected) {
            r.error = "packet out of order";
            return r;
        }
        if (p->type == 'X') r.header = text;
        if (p->type == 'D') r.data += text;
        // The answer's file header comes with the 1-character check, what follows with
        // the check agreed.
        line.setCheckType(agreed.checkType);
        // The acknowledgment of X already goes with the agreed check, since the type was switched
        // just before.
        line.send('Y', p->seq, "");
        // Leaves after the acknowledgment, not before it, so the server gets its answer to B and
        // can wait for the next request.
        if (p->type == 'B') break;
        p = line.receive(3000);
        if (!p) {
            r.error = "the answer stopped";
            return r;
        }
    }
    // Ready for the next command. The early returns skip this, which does no harm as ask and
    // finish set the type themselves.
    line.setCheckType(1);
    return r;
}

class ServerOnTheLine : public ServerAnswersTest {
  protected:
    // Must come last in a server script, or the server would go on waiting for requests. The
    // ASSERT leaves this function alone and not the calling script.
    void finish() {
        line.setCheckType(1);
        line.send('G', 0, "F");
        auto p = line.receive(3000);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->type, 'Y');
    }
};

TEST_F(ServerOnTheLine, EachAnswerArrivesWholeWithTheAgreedCheck) {
    serverFileCommands = true;
    // Every byte value, and enough of them for many data packets.
    std::string binary;
    // 7 shares no factor with 256, so any 256 steps in a row give each byte value once: 0, 7, 14,
    // up to 252, then 3. The 4000 bytes are 15 full rounds and 160 more, with no two neighbours
    // equal.
    for (int i = 0; i < 4000; ++i) binary += static_cast<char>((i * 7) & 0xFF);
    drives().writeFile("BINARY.DAT", binary);
    for (char check : {'1', '2', '3'}) {
        // The same check is set on this side as the client asks for, '3' giving 3, so each round
        // tests that one.
        chosenBlockCheck = static_cast<uint8_t>(check - '0');
        std::vector<Answered> answers;
        EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
            answers.push_back(ask(line, check, "T*BINARY.DAT"));  // '*' is tochar(10)
            answers.push_back(ask(line, check, "D"));
            // Moves drive A to sub for the rest of this session, which is why the last question
            // names its file from the top with a slash.
            answers.push_back(ask(line, check, "C#sub"));
            answers.push_back(ask(line, check, "E+OUTLINK.TXT"));  // '+' is tochar(11)
            // ')' is 41, so the length is 9: "/NOTE.TXT" is taken and the final X ignored.
            answers.push_back(ask(line, check, "T)/NOTE.TXTX"));   // the length says 9
            finish();
        }));
        // Stops here if an answer is missing, before the indexing below.
        ASSERT_EQ(answers.size(), 5u);
        EXPECT_EQ(answers[0].error, "") << check;
        EXPECT_EQ(answers[0].header, "TYPE A:/BINARY.DAT");
        // Compared inside EXPECT_TRUE, so a failure reports the size and does not print 4000
        // binary bytes.
        EXPECT_TRUE(answers[0].data == binary)
            << check << ": " << answers[0].data.size() << " bytes";
        EXPECT_EQ(answers[0].trace.front(), 'X');
        // The end of file and the end of the transfer close the answer, after however many D
        // packets it took.
        EXPECT_EQ(answers[0].trace.substr(answers[0].trace.size() - 2), "ZB");
        EXPECT_NE(answers[1].data.find("NOTE.TXT"), std::string::npos) << answers[1].error;
        EXPECT_EQ(answers[2].data, "Current directory of drive A: is now A:/sub\r\n");
        EXPECT_EQ(answers[3].error, kNotFound);
        EXPECT_EQ(answers[4].error, "") << "the length character counts 9 of the 10 characters";
        EXPECT_EQ(answers[4].data, "note text\r\n");
        EXPECT_TRUE(std::filesystem::is_symlink(drives().path("OUTLINK.TXT")));
        // Undoes the CWD. Left in sub, the next round would not find BINARY.DAT by its bare name.
        changeDirectory("A:" + drives().dir(1));
    }
}

TEST_F(ServerOnTheLine, WithoutTheOptionEveryFileQuestionIsRefusedAsBefore) {
    // Pins the option's starting value: the test is about what happens when nobody has turned it
    // on.
    ASSERT_FALSE(serverFileCommands);
    std::vector<Answered> answers;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        // '(' is 40, the length 8 of NOTE.TXT. The fields are well formed, so the refusals come
        // from the option and not from bad syntax.
        for (const char* field : {"D", "T(NOTE.TXT", "U", "C#sub", "E(NOTE.TXT", "H"})
            answers.push_back(ask(line, '1', field));
        finish();
    }));
    for (const Answered& a : answers) {
        EXPECT_EQ(a.error, "Drovik-MS: Unknown generic command");
        // Refused with the first packet: no X header goes out before the error.
        EXPECT_EQ(a.trace, "E");
    }
    EXPECT_TRUE(drives().exists("NOTE.TXT"));
    // The refused CWD has not moved the drive's directory either.
    EXPECT_EQ(driveDirectory(1), std::filesystem::canonical(drives().dir(1)).string());
}

TEST_F(ServerOnTheLine, HostCommandsAndOtherLettersStayRefused) {
    serverFileCommands = true;
    std::vector<partner::Packet> answers;
    EXPECT_TRUE(runCommand(serverCommand, "\r", [&] {
        line.setCheckType(1);
        // Here 'C' is the packet's type, a command for the host. The CWD letter 'C' travels inside
        // a 'G' packet, so turning on the file questions must not open this one.
        line.send('C', 0, "rm NOTE.TXT");
        answers.push_back(expectPacket('E'));
        // A generic letter that is no file question stays refused with the option on.
        line.send('G', 0, "Q");
        answers.push_back(expectPacket('E'));
        finish();
    }));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].data, "Drovik-MS: Unknown server command");
    EXPECT_EQ(answers[1].data, "Drovik-MS: Unknown generic command");
    // The file still being there shows that the host command was not run, beyond the error it got.
    EXPECT_TRUE(drives().exists("NOTE.TXT"));
}

}  // namespace
