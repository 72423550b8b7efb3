// Runs SERVER against a client whose packets, keys and pauses come from the fuzz input
// (the format is in transfer_harness.h): requests for files of the drives (which the
// server then sends, acknowledged or not as the input says), files sent to it,
// information exchanges, generic commands, unknown requests, and everything a RECEIVE
// meets, in any order.
#include <cstddef>
#include <cstdint>

#include "transfer/server.h"
#include "transfer_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    transfer_fuzz::run(data, size, serverCommand, "");
    return 0;
}
