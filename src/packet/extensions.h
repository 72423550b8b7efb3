// The extensions of the packet exchange: long packets, sliding windows and attribute
// packets. This side asks for them in the fields after the ninth of its send-init
// (CAPAS, WINDO, MAXLX1, MAXLX2) only when the user turned one on; a partner that
// answers with the same fields agrees, and each is used only when both sides ask for
// it. A receiver answers with these fields only when the send-init carried them.
#pragma once

#include <cstdint>

struct Transfer;

/// The capability bits of the first CAPAS character.
constexpr int kCapabilityMore = 1;  ///< another CAPAS character follows
constexpr int kCapabilityLong = 2;
constexpr int kCapabilityWindow = 4;
constexpr int kCapabilityAttributes = 8;

/// The largest window, in packets: less than half of the 64 sequence numbers, so that
/// a packet of the window before can never be taken for one of the window now.
constexpr int kLargestWindow = 31;

/// What one side announces: the capability bits, the window and the long length.
struct ExtensionFields {
    int capabilities = 0;
    int window = 1;
    int longLength = 0;  ///< MAXLX1 * 95 + MAXLX2; 0 when not sent
};

/// What the exchange agreed for the transfer that follows.
struct ExtensionAgreement {
    bool longPackets = false;  ///< both asked; longLength is above 94
    int longLength = 0;        ///< the smaller of the two lengths (even when not used)
    int window = 1;            ///< 1 = one packet at a time
    bool attributes = false;
    bool carried = false;  ///< the partner's send-init carried fields after the ninth
    bool bothAskLong = false;
};

/// This side's wishes from the user's settings.
ExtensionFields ownExtensionFields();
/// True when the user asked for at least one extension.
bool extensionsAsked();
/// Reads the fields after the ninth from `count` characters of `data`; missing ones
/// keep the defaults of ExtensionFields. Returns false when there are none.
bool parseExtensionFields(const uint8_t* data, int count, ExtensionFields* out);
/// The merge both sides make: a capability where both set its bit, the smaller
/// window, the smaller long length.
ExtensionAgreement agreeOn(const ExtensionFields& mine, const ExtensionFields& theirs);
/// Writes `f` as CAPAS, WINDO, MAXLX1, MAXLX2 at `out`; returns how many characters.
int writeExtensionFields(const ExtensionFields& f, uint8_t* out);

/// The initiator of an exchange (a send-init or an information packet): appends this
/// side's wishes to the nine fields in t.packet.data when the user asked for an
/// extension, asking for the CRC in CHKT in place of the 1-character check while long
/// packets are asked (a 2-character check the user chose stays), and remembers that it
/// made the offer.
void appendExtensionOffer(Transfer& t);
/// The answer to a send-init: appends the agreed values when the send-init carried
/// the fields, and nothing otherwise.
void appendExtensionAnswer(Transfer& t);
/// Called by mergeSendInitData: agrees with the partner's fields in the first `count`
/// characters of t.packet.data (an answer to this side's offer, or a send-init),
/// and returns the block check this side asks for in the merge of CHKT: the one it
/// offered, or, answering a send-init, the user's, raised from 1 to the CRC when both
/// sides ask for long packets.
uint8_t agreeExtensions(Transfer& t, int count);
/// Forgets the agreement and any offer made: the plain exchange.
void forgetExtensions(Transfer& t);

/// Sets the packet link for the agreement once the block check is known: long
/// packets only under the CRC and, under a window, the line's input kept before each
/// send (a sender discards it again outside its windows).
void applyExtensions(Transfer& t);
/// The longest packet this side sends under the agreement (data and block check of a
/// long packet), or 0 when long packets are not in use.
int longSendLength(const Transfer& t);
/// True while the agreed window holds more than one packet.
bool windowInUse(const Transfer& t);
