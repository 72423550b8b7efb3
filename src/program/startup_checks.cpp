#include "program/startup_checks.h"

#include <initializer_list>
#include <string_view>

#include "host/drives.h"
#include "host/system.h"

namespace {

// The fault of the variable `name` when its value, if it has one, is none of `allowed`.
std::string valueFault(const char* name, std::initializer_list<std::string_view> allowed,
                       const char* expected) {
    const char* value = environmentValue(name);
    if (value == nullptr) return {};
    for (std::string_view a : allowed)
        if (a == value) return {};
    return std::string(name) + " is '" + value + "'; it must be " + expected;
}

}  // namespace

std::string environmentFault() {
    std::string fault = driveListFault(environmentValue("DROVIK_DRIVES"));
    // The values the console and the system values take (consoleStart, loadSystemValues).
    if (fault.empty()) fault = valueFault("DROVIK_CONSOLE", {"", "ansi", "h19"}, "ansi or h19");
    if (fault.empty()) fault = valueFault("DROVIK_DOS", {"", "0", "1"}, "empty, 0 or 1");
    if (fault.empty())
        fault = valueFault("DROVIK_NAMES", {"", "8.3", "long"}, "empty, 8.3 or long");
    return fault;
}
