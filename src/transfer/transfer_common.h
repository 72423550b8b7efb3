// What every transfer shares: the acknowledgment test, retry counting, the display of
// a received error packet, the data budget of one packet, and the fixed texts the
// machines write and send.
#pragma once

#include <cstdint>

#include "cmdline/command_outcome.h"
#include "packet/file_access.h"
#include "settings/settings.h"

struct Transfer;

/// Result of checkAck.
enum class AckResult {
    kAccepted,  ///< the current packet is acknowledged; the sequence number has moved on
    kRetry,     ///< an acknowledgment or NAK for another packet; send the same one again
    kOther,     ///< any other packet type
};

/// Tests the packet just read (type `type`, t.packet.seq) as the answer to the
/// packet numbered t.currentSeq. Accepted: a 'Y' for currentSeq or an
/// 'N' for the next number; it advances currentSeq, counts the packet and starts the
/// next state's tries. Retry: any other 'Y' or 'N', counted as a retry.
AckResult checkAck(Transfer& t, uint8_t type);

/// A receiving exchange starts anew: sequence 0, no tries, packets, retries or
/// interruption key.
void restartReceiveCounts(Transfer& t);

/// Unless the machine has aborted: one more retry, told to the transfer's sink of
/// progress (the status screen shows it in the Retries field).
void countRetry(Transfer& t);

/// Aborts (state kAbort) and shows the error packet's text in the LastError field (on a
/// new line when incoming data goes to the screen). The text ends at its first '$'.
void showErrorPacket(Transfer& t);

/// The form used by the server client commands: CR LF, then the error packet's text,
/// which ends at its first '$'.
void showErrorPacketOnLine(const Transfer& t);

/// Sets t.maxDataLength from the packet size, the block check and the
/// prefixes in force.
void computeMaxDataLength(Transfer& t);
/// The data budget of a packet of the plain format with the packet size, the block
/// check and the prefixes in force.
int plainDataLength(const Transfer& t);

/// The end of a transfer command. The parameters its exchange agreed go to `kept`, the
/// settings' activeParams: STATUS shows them and the next exchange starts from them.
/// Returns what became of the command, whose handler ran to its end (`completed`) or
/// gave up: interrupted by Ctrl-C (at a prompt or during the transfer), failed when it
/// gave up, ended short when its machine aborted, an interruption key was typed or a
/// file of it was cut short.
CommandOutcome endTransfer(const Transfer& t, bool completed, PacketParams& kept);

/// Ends a machine's use of the line: whatever the transfer agreed ends with it, and
/// collection stops, unless server mode holds it.
void releaseLine(Transfer& t);

/// Prints `text` up to its NUL or its first '$', the way a DollarString is printed.
void printDollarText(const char* text);

/// Writes `text` in the LastError field of the status screen.
void showLastError(const char* text);

/// Writes the final status word of a transfer in the State field: "Completed" or
/// "Interrupted" at kComplete (interrupted: an interruption key is still set, or a file of
/// the transfer was cancelled or discarded), "Failed"
/// at kAbort;
/// rings the bell when asked; clears the 25th line and parks the cursor at EndPosition.
void showFinalReport(const Transfer& t);

namespace transfer_text {
inline constexpr char kNoAck[] = "?Unable to receive an acknowledgment from the host";
inline constexpr char kFileNotFound[] = "\r\n?Unable to find file";
inline constexpr char kServerFileNotFound[] = "Drovik-MS: File not found";
inline constexpr char kUnknownServerCommand[] = "Drovik-MS: Unknown server command";
inline constexpr char kUnknownGenericCommand[] = "Drovik-MS: Unknown generic command";
inline constexpr char kIllegalFileName[] = "Drovik-MS: Illegal file name";
inline constexpr char kNoInitiate[] = "?Unable to receive initiate";
inline constexpr char kNoFileName[] = "?Unable to receive file name";
inline constexpr char kNoEndOfFile[] = "?Unable to receive end of file";
inline constexpr const char* kNoData = kCannotReceive;
inline constexpr char kSendingLine[] = "\r             Sending: In progress";
inline constexpr char kReceivingLine[] = "\r           Receiving: In progress";
inline constexpr char kFullPercent[] = "\r Percent transferred: 100%";
inline constexpr char kCompleted[] = "Completed";
inline constexpr char kInterrupted[] = "Interrupted";
inline constexpr char kFailed[] = "Failed";
}  // namespace transfer_text
