// Runs RECEIVE against a partner whose packets, keys and pauses come from the fuzz
// input (the format is in transfer_harness.h): send-inits with any fields, file
// headers with any names, attributes, data under every encoding, windows and long
// packets, duplicates, packets out of order, damage, error packets, cancels and
// time-outs. Bits 2-4 of the fourth byte choose RECEIVE's operand: none, a local name,
// another drive, both, or the printer.
#include <cstddef>
#include <cstdint>

#include "transfer/receive.h"
#include "transfer_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kOperands[] = {"", "", "", "", "OUT.TXT", "B:", "B:NEW.DAT", "PRN"};
    if (size < 4 || size > 65536) return 0;
    transfer_fuzz::run(data, size, receiveCommand, kOperands[data[3] >> 2 & 7]);
    return 0;
}
