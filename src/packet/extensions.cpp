#include "packet/extensions.h"

#include <algorithm>

#include "packet/packet_io.h"
#include "packet/transfer.h"
#include "settings/settings.h"

namespace {

// The nine plain fields come first; the extensions follow from the tenth.
constexpr int kPlainFields = 9;
constexpr int kCheckField = 7;  // CHKT, counted from 0
constexpr int kCrc = 3;

int clampWindow(int w) { return std::clamp(w, 1, kLargestWindow); }

// This side asks for the CRC rather than the block check the user chose: it asks for
// long packets, and the user's check is the 1-character one.
bool raisedForLongPackets(const ExtensionFields& mine) {
    return (mine.capabilities & kCapabilityLong) != 0 && chosenBlockCheck == 1;
}

}  // namespace

ExtensionFields ownExtensionFields() {
    const ExtensionSettings& e = extensionSettings;
    ExtensionFields f;
    if (e.recvLongLength != 0 || e.sendLongLength != 0) {
        f.capabilities |= kCapabilityLong;
        // The longest packet this side works with: what it takes, or, when only its
        // sending was made longer, what it sends.
        f.longLength = e.recvLongLength != 0 ? e.recvLongLength : e.sendLongLength;
    }
    if (e.window > 1) f.capabilities |= kCapabilityWindow;
    if (e.attributes) f.capabilities |= kCapabilityAttributes;
    f.window = clampWindow(e.window);
    return f;
}

bool extensionsAsked() { return ownExtensionFields().capabilities != 0; }

bool parseExtensionFields(const uint8_t* data, int count, ExtensionFields* out) {
    *out = ExtensionFields{};
    int i = kPlainFields;
    if (count <= i) return false;
    // CAPAS: one or more characters; bit 1 of each says that another follows. Only
    // the first carries capabilities this side knows.
    out->capabilities = std::max(unchar(data[i]), 0) & ~kCapabilityMore;
    while (i < count && unchar(data[i]) > 0 && (unchar(data[i]) & kCapabilityMore)) ++i;
    ++i;  // past the last CAPAS character
    if (i < count) out->window = unchar(data[i]);
    ++i;
    if (i + 1 < count) out->longLength = std::max(unchar(data[i]) * 95 + unchar(data[i + 1]), 0);
    return true;
}

ExtensionAgreement agreeOn(const ExtensionFields& mine, const ExtensionFields& theirs) {
    ExtensionAgreement a;
    const int both = mine.capabilities & theirs.capabilities;
    a.bothAskLong = (both & kCapabilityLong) != 0;
    a.longLength = std::clamp(std::min(mine.longLength, theirs.longLength), 0,
                              static_cast<int>(kLongestPacket));
    a.longPackets = a.bothAskLong && a.longLength > kMaxLenField;
    a.window = (both & kCapabilityWindow) ? clampWindow(std::min(mine.window, theirs.window)) : 1;
    a.attributes = (both & kCapabilityAttributes) != 0;
    return a;
}

int writeExtensionFields(const ExtensionFields& f, uint8_t* out) {
    out[0] = tochar(f.capabilities & ~kCapabilityMore);
    out[1] = tochar(clampWindow(f.window));
    const int length = std::clamp(f.longLength, 0, static_cast<int>(kLongestPacket));
    out[2] = tochar(length / 95);
    out[3] = tochar(length % 95);
    return 4;
}

void appendExtensionOffer(Transfer& t) {
    ExtensionExchange& x = t.extensions;
    x.offered = false;
    if (!extensionsAsked()) return;
    const ExtensionFields mine = ownExtensionFields();
    uint8_t* d = t.packet.data;
    // Long packets go only with the CRC, so this side asks for it while it asks for
    // them, in place of the 1-character check; a 2-character one the user chose stays,
    // and the packets then keep to the plain format.
    if (raisedForLongPackets(mine)) d[kCheckField] = '0' + kCrc;
    x.offeredCheck = static_cast<uint8_t>(d[kCheckField] - '0');
    x.offered = true;
    t.packet.dataLength =
        static_cast<uint16_t>(kPlainFields + writeExtensionFields(mine, d + kPlainFields));
}

void appendExtensionAnswer(Transfer& t) {
    const ExtensionAgreement& a = t.extensions.agreed;
    if (!a.carried) return;
    ExtensionFields merged;
    if (a.bothAskLong) merged.capabilities |= kCapabilityLong;
    if (a.window > 1) merged.capabilities |= kCapabilityWindow;
    if (a.attributes) merged.capabilities |= kCapabilityAttributes;
    merged.window = a.window;
    merged.longLength = a.longLength;
    t.packet.dataLength = static_cast<uint16_t>(
        kPlainFields + writeExtensionFields(merged, t.packet.data + kPlainFields));
}

uint8_t agreeExtensions(Transfer& t, int count) {
    ExtensionExchange& x = t.extensions;
    ExtensionFields theirs;
    const bool carried = parseExtensionFields(t.packet.data, count, &theirs);
    // A partner that sent no such fields asks for none: the plain exchange.
    x.agreed = carried ? agreeOn(ownExtensionFields(), theirs) : ExtensionAgreement{};
    x.agreed.carried = carried;
    uint8_t wanted = chosenBlockCheck;
    if (x.offered) {
        // The answer to this side's offer is compared with what the offer asked for,
        // as the partner compared its own wish with it.
        wanted = x.offeredCheck;
    } else if (x.agreed.bothAskLong && raisedForLongPackets(ownExtensionFields())) {
        wanted = kCrc;
    }
    x.offered = false;
    return wanted;
}

void forgetExtensions(Transfer& t) {
    t.extensions = ExtensionExchange{};
    t.link = PacketLink{};
}

int longSendLength(const Transfer& t) {
    if (!t.link.longPackets) return 0;
    int length = t.extensions.agreed.longLength;
    if (extensionSettings.sendLongLength != 0)
        length = std::min(length, static_cast<int>(extensionSettings.sendLongLength));
    return length;
}

bool windowInUse(const Transfer& t) { return t.extensions.agreed.window > 1; }

void applyExtensions(Transfer& t) {
    PacketLink& link = t.link;
    link = PacketLink{};
    const ExtensionAgreement& a = t.extensions.agreed;
    link.longPackets = a.longPackets && t.params.blockCheck == kCrc;
    link.keepInput = a.window > 1;
    link.realSpeedTenths = realLineSpeedTenths();
    link.holdsEndWithTheTimeout = link.longPackets || a.window > 1;
}
