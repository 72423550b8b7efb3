// Expected status listings for the settings tests: the start-up entries, and the
// listing that a set of entries makes (a leading space, each left entry padded to 40
// characters, CR LF and a space after each right entry).
#pragma once

#include <array>
#include <string>

using StatusEntries = std::array<std::string, 32>;

/// The 32 entries right after start-up, port 1 at 1200 baud and drive A current.
inline StatusEntries startUpEntries() {
    return {
        "HEATH-19 emulation On",
        "Local echo Off",
        "Mode line On",
        "Auto wrap Off",
        "Baud rate is 1200",
        "Parity NONE",
        "Escape character: ^]",
        "Session logging Off",
        "Flow control: XON/XOFF ",
        "Handshake used: none",
        "File destination: DISK",
        "Default disk: A:",
        "Warning On",
        "Ring bell after transfer",
        "Discard incomplete file",
        "EOF mode: NOCTRL-Z",
        "Send cntrl char prefix: #",
        "Receive cntrl char prefix: #",
        "Receive start-of-packet char: ^A",
        "Send start-of-packet char: ^A",
        "Receive timeout (seconds): 13",
        "Send timeout (seconds): 8",
        "Receive packet size: 94",
        "Send packet size: 94",
        "# of send pad chars: 0",
        "# of receive pad chars: 0",
        "Timer Off",
        "8-bit quoting done only on request",
        "End-of-line character: ^M",
        "Block check used: 1-CHARACTER-CHECKSUM",
        "Communications port: 1",
        "Debug mode Off",
    };
}

inline std::string listingOf(const StatusEntries& entries) {
    std::string text;
    for (size_t i = 0; i < entries.size(); i += 2)
        text +=
            " " + entries[i] + std::string(40 - entries[i].size(), ' ') + entries[i + 1] + "\r\n";
    return text + " ";
}
