// The restore registry runs each registered callback once per run, in the order they
// were registered, however often one was registered.
#include "host/restore_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string ran;
void first() { ran += '1'; }
void second() { ran += '2'; }

TEST(RestoreRegistry, RunsEachCallbackOnceInTheOrderRegistered) {
    ran.clear();
    registerRestoreCallback(first);
    registerRestoreCallback(second);
    registerRestoreCallback(first);  // already there: not added again
    runRestoreCallbacks();
    EXPECT_EQ(ran, "12");
    runRestoreCallbacks();  // a restore may run again (a second signal)
    EXPECT_EQ(ran, "1212");
}

}  // namespace
