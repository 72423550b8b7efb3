// The environment values read at start-up, and what happens when they are longer
// than the room kept for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "host/system.h"

namespace {

/// Sets (or, with nullopt, unsets) a variable for one test and puts it back after.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
        loadSystemValues();
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SystemValues, LongPathKeepsItsFirstWholeDirectories) {
    const std::string d40 = "/" + std::string(39, 'a');  // 40 characters
    // With d40, a colon and the 7 characters of "/abcdef", exactly what fits.
    const std::string dLong = "/" + std::string(kPathValueSize - 1 - 50, 'b');
    struct Case {
        std::optional<std::string> path;
        std::string kept;
    } cases[] = {
        {std::nullopt, ""},
        {"/bin:/usr/bin", "/bin:/usr/bin"},
        {d40 + ":" + dLong + ":/abcdef",
         d40 + ":" + dLong + ":/abcdef"},                       // exactly as much as fits
        {d40 + ":" + dLong + ":/abcdefg", d40 + ":" + dLong},   // one more: the last one goes
        {std::string(kPathValueSize + 20, 'z') + ":/bin", ""},  // the first is already too long
    };
    for (const Case& c : cases) {
        ScopedEnv env("PATH", c.path);
        loadSystemValues();
        EXPECT_EQ(std::string(pathValue), c.kept) << (c.path ? *c.path : "unset");
    }
}

TEST(SystemValues, TooLongOrEmptyInterpreterFallsBack) {
    const std::string longName = "/" + std::string(60, 's');
    struct Case {
        std::optional<std::string> comspec, shell;
        std::string used;
    } cases[] = {
        {"/bin/dash", "/bin/bash", "/bin/dash"},
        {std::nullopt, "/bin/bash", "/bin/bash"},
        {longName, "/bin/bash", "/bin/bash"},  // never a cut name
        {longName, longName, "/bin/sh"},
        {std::nullopt, std::nullopt, "/bin/sh"},
        {"", "/bin/bash", "/bin/bash"},  // set to nothing names no program
        {"", "", "/bin/sh"},
    };
    for (const Case& c : cases) {
        ScopedEnv a("COMSPEC", c.comspec);
        ScopedEnv b("SHELL", c.shell);
        loadSystemValues();
        EXPECT_EQ(std::string(comspecValue), c.used);
    }
}

// Where the user's own start-up file is looked for, by the XDG rules (a relative
// XDG_CONFIG_HOME does not count), and where the lock files go.
TEST(SystemValues, UserConfigurationAndLockDirectories) {
    const std::string tooLong = "/" + std::string(kDirectoryValueSize, 'x');
    struct Case {
        std::optional<std::string> xdg, home, lockDir;
        std::string config, locks;
    } cases[] = {
        {"/cfg", "/home/u", std::nullopt, "/cfg/drovik", "/var/lock"},
        {std::nullopt, "/home/u", "/tmp/locks", "/home/u/.config/drovik", "/tmp/locks"},
        {"", "/home/u", "", "/home/u/.config/drovik", "/var/lock"},
        {"relative/cfg", "/home/u", std::nullopt, "/home/u/.config/drovik", "/var/lock"},
        {std::nullopt, std::nullopt, std::nullopt, "", "/var/lock"},
        {"relative", "", std::nullopt, "", "/var/lock"},
        {tooLong, "/home/u", tooLong, "", "/var/lock"},  // never a cut path
    };
    for (const Case& c : cases) {
        ScopedEnv a("XDG_CONFIG_HOME", c.xdg);
        ScopedEnv b("HOME", c.home);
        ScopedEnv d("DROVIK_LOCK_DIR", c.lockDir);
        loadSystemValues();
        EXPECT_EQ(std::string(userConfigDirectory), c.config) << c.xdg.value_or("unset");
        EXPECT_EQ(std::string(lockDirectory), c.locks);
    }
}

}  // namespace
