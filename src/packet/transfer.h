// The record of one transfer: everything a send, a receive, a server session or a
// server client command owns while it runs. The command that starts the transfer
// makes the record and hands it by reference to every function that works on it,
// from the state machines down to the packet reader and writer, so a signature shows
// what a function reads and changes. The user's settings stay in their own records;
// the transfer takes the values it uses from them when it starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "cmdline/file_spec_marks.h"
#include "host/fcb.h"
#include "packet/extensions.h"
#include "packet/packet_io.h"
#include "packet/packet_lengths.h"
#include "packet/packet_window.h"
#include "packet/progress.h"
#include "packet/status_screen.h"
#include "settings/settings.h"

/// The record buffer through which a file's data flows, and the state the encoder and
/// the decoder carry from one packet to the next.
struct RecordState {
    static constexpr int kSize = 128;
    uint8_t buffer[kSize] = {};
    int16_t free = 0;
    int pointer = 0;  ///< index into buffer
    /// The run state of the file being sent; savedRepeatPrefix is the agreed prefix
    /// while a pair of equal characters goes out plainly with repeatPrefix at 0.
    uint8_t repeatPrefix = activeParams.repeatPrefix;
    uint8_t savedRepeatPrefix = activeParams.repeatPrefix;
    int8_t repeatCount = 1;
    bool pairInProgress = false;
    bool needFirstRecord = false;
    bool endOfData = false;
    /// File characters the decoder has stored since the buffer was last initialised.
    uint32_t decodedBytes = 0;
    /// Set by the first 8-bit character sent after the buffer was initialised.
    bool nonAsciiWarned = false;
    /// The data field of the next D packet: as long as the longest packet carries.
    uint8_t encoded[kMaxDataField + 8] = {};
};

/// The file being sent or received and its counters.
struct FileState {
    Fcb fcb;
    Fcb search;  ///< where the search of a wildcard group goes on from
    uint32_t bytesRemaining = 0;
    uint32_t bytesTransferred = 0;
    uint32_t percentUnit = 0;  ///< a hundredth of the file's length; 0 when unknown
    /// The sender's time of the file being received, given to it only when it is whole.
    bool senderTimeGiven = false;
    LocalTime senderTime{};
};

/// The data of a server's answer while it is sent: a text the answer holds, or the
/// file it reads (handle -1 when there is none).
struct AnswerSource {
    const char* text = nullptr;
    size_t length = 0;
    size_t at = 0;
    int handle = -1;
};

/// What the exchange agreed about its extensions, and the offer this side made.
struct ExtensionExchange {
    ExtensionAgreement agreed;
    bool offered = false;  ///< this side made an offer in the exchange now running
    uint8_t offeredCheck = 1;
};

/// What the send machine carries from one state to the next: the window of data
/// packets while one is open, and the length of the data packets, which follows the
/// line when long packets are agreed.
struct SendProgress {
    SendWindow window;
    bool windowOpen = false;
    bool dataEnded = false;
    long long lastAnswerMs = 0;  ///< when the last acknowledgment that moved things on came
    PacketLengths lengths;
    uint32_t preparedLength = 0;     ///< the length number of the data prepared next
    uint32_t lengthOfSlot[64] = {};  ///< the length number of each packet of the window
};

/// What the receive machine carries from one state to the next.
struct ReceiveProgress {
    ReceiveWindow window;
    bool windowOpen = false;
    /// The partner's send-init has been answered (numbered initAnswerSeq) and no packet
    /// of the exchange has been accepted since.
    bool initAnswerUnconfirmed = false;
    uint16_t initAnswerSeq = 0;
    /// The length the file's attribute packet announced, checked at its end of file.
    bool lengthAnnounced = false;
    uint32_t announcedLength = 0;
};

/// A name the file goes out under instead of its own (SEND's second operand).
struct AlternateName {
    bool given = false;
    uint8_t length = 0;
    char text[100] = {};
};

/// Where the state machine of a transfer stands. Each value is the state's letter in
/// the usual drawing of the send and receive machines.
enum class TransferState : uint8_t {
    kIdle = 0,
    kSendInit = 'S',
    kFileHeader = 'F',
    kAttributes = 'T',
    kData = 'D',
    kEndOfFile = 'Z',
    kBreak = 'B',
    kReceiveInit = 'R',
    kComplete = 'C',
    kAbort = 'A',
};

struct Transfer {
    /// The parameters of this exchange: the user's, as they stood when the transfer
    /// began, with the partner's send-init merged in. The command hands them back to
    /// the settings as it ends (endTransfer), so that they stay in force after it.
    PacketParams params = activeParams;
    TransferState state = TransferState::kIdle;
    uint16_t currentSeq = 0;  ///< 0..63
    uint16_t packetCount = 0;
    uint16_t retryCount = 0;
    uint8_t tries = 0;
    uint8_t previousTries = 0;
    /// 0, 'X', 'Z', 'E' or 'C': the key typed while the transfer waited on the line.
    uint8_t interruptKey = 0;
    bool inputFileOpen = false;
    bool outputFileOpen = false;
    /// A file of the transfer ended cut short: cancelled on either side, or its end of
    /// file said to discard it, whether SET INCOMPLETE then kept or deleted it. The
    /// transfer is then reported "Interrupted", never "Completed", and the command
    /// counts as failed, even when the keys were cleared for the files that followed.
    bool fileCutShort = false;
    /// A packet already read waits in `packet` for the receive machine (GET's answer).
    bool pendingPacket = false;
    uint8_t pendingPacketType = 0;
    /// The most encoded data one packet carries, set from the agreed packet size.
    uint16_t maxDataLength = 88;
    uint16_t nextDataLength = 0;
    AlternateName alternateName;
    /// The data field a server client command builds before it is encoded: GET's
    /// remote file name, or REMOTE's subcommand letter, length characters, text and
    /// password.
    uint8_t requestField[131] = {};
    /// Set while server mode runs: the line stays collecting between its requests, so
    /// that a request the partner sends right after a transfer is not lost.
    bool serverHoldsLine = false;
    /// The marks of the file specification the command parsed, or of the name the
    /// server was asked for.
    FileSpecMarks marks;
    PacketBuffer packet;
    PacketLink link;
    ReadFailure lastReadFailure = ReadFailure::kNone;
    ExtensionExchange extensions;
    RecordState record;
    FileState file;
    AnswerSource answer;
    /// Where the transfer tells how its file goes, and what that has shown of it.
    Progress* progress = &statusScreenProgress();
    StatusDisplay display;
    SendProgress sending;
    ReceiveProgress receiving;
    /// The data of the window's packets. Made once with the record, on the heap: it is
    /// nine times the rest of the record, which lives on the command's stack. Its data
    /// is written before it is read, so it is not cleared.
    std::unique_ptr<WindowSlots> windowSlots = std::make_unique_for_overwrite<WindowSlots>();
};
