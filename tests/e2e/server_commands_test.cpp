// A copy of the program started with --server-commands serves another copy's file
// questions over a pty pair: each answer shows on the client's screen, nothing outside
// the server's drive is listed, shown or deleted, and REMOTE HOST stays refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/transfer_e2e.h"

namespace {

using ServerCommands = e2e::RelayedPair;

TEST_F(ServerCommands, ASecondCopyShowsEachAnswer) {
    TempDir outside;
    outside.write("SECRET.TXT", "secret words\r\n");
    a.drive.write("NOTES.TXT", "the notes\r\nsecond line\r\n");
    a.drive.write("OLD.LOG", "old");
    a.drive.write("KEEP.LOG", "keep");
    std::filesystem::create_directory(a.drive.path() + "/logs");
    a.drive.write("logs/TODAY.LOG", "today's log\r\n");
    std::filesystem::create_symlink(outside.path() + "/SECRET.TXT", a.drive.path() + "/LINK.TXT");
    a.options = {"--server-commands"};
    const std::string questions =
        // CWD asks for a password: the empty line after it.
        "remote directory, remote type notes.txt, remote space, remote cwd logs,,"
        "remote type today.log, remote cwd ..,,remote cwd ..,,remote delete old.log, "
        "remote type link.txt, remote type ../" +
        std::filesystem::path(outside.path()).filename().string() +
        "/SECRET.TXT, remote directory /etc, remote help, remote host ls, finish";
    run(std::string(e2e::kFastLine) + ", status, server", "Entering server mode",
        std::string(e2e::kFastLine) + ", " + questions, false);
    const std::string& shown = b.program.output();
    EXPECT_NE(a.program.output().find("Server answers file commands: On"), std::string::npos);
    // DIRECTORY: the files of the drive's top and its directory, the link out left out.
    EXPECT_NE(shown.find("DIRECTORY A:/*\r\n"), std::string::npos) << visible(shown);
    EXPECT_NE(shown.find("NOTES.TXT "), std::string::npos);
    EXPECT_NE(shown.find("<DIR>"), std::string::npos);
    EXPECT_EQ(shown.find("LINK.TXT "), std::string::npos) << visible(shown);
    // TYPE, SPACE, CWD in and back up, but never above the drive.
    EXPECT_NE(shown.find("TYPE A:/NOTES.TXT\r\nthe notes\r\nsecond line\r\n"), std::string::npos);
    EXPECT_NE(shown.find("bytes available on disk"), std::string::npos);
    EXPECT_NE(shown.find("Current directory of drive A: is now A:/logs"), std::string::npos);
    EXPECT_NE(shown.find("today's log"), std::string::npos) << visible(shown);
    EXPECT_NE(shown.find("Current directory of drive A: is now A:/\r\n"), std::string::npos);
    EXPECT_NE(shown.find("\r\nDrovik-MS: No such directory"), std::string::npos);
    // DELETE: the one file; nothing outside.
    EXPECT_NE(shown.find("File(s) erased: OLD.LOG"), std::string::npos);
    EXPECT_FALSE(a.exists("OLD.LOG"));
    EXPECT_TRUE(a.exists("KEEP.LOG"));
    EXPECT_EQ(e2e::count(shown, "\r\nDrovik-MS: File not found"), 3) << visible(shown);
    EXPECT_EQ(shown.find("secret words"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(outside.path() + "/SECRET.TXT"));
    EXPECT_NE(shown.find("REMOTE DIRECTORY"), std::string::npos);
    EXPECT_NE(shown.find("\r\nDrovik-MS: Unknown server command"), std::string::npos);
    EXPECT_EQ(b.program.waitExit(1000), 0);
    EXPECT_EQ(a.program.waitExit(1000), 0);
}

}  // namespace
