// Placeholder until the file-control-block layer lands.
#include "host/fcb.h"

bool fcbOpen(Fcb&) { return false; }
bool fcbCreate(Fcb&) { return false; }
bool fcbClose(Fcb&) { return false; }
FcbReadResult fcbReadSequential(Fcb&, uint8_t*) { return kReadEnd; }
FcbWriteResult fcbWriteSequential(Fcb&, const uint8_t*) { return kWriteError; }
bool fcbDelete(const Fcb&) { return false; }
bool fcbSearchFirst(Fcb&, uint8_t*) { return false; }
bool fcbSearchNext(Fcb&, uint8_t*) { return false; }
int fcbParseName(const char*, Fcb&) { return 0; }
