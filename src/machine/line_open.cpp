#include "machine/line_open.h"

#include "console/console.h"
#include "line/serial_port.h"

bool serialOpen() {
    char message[kOpenMessageSize];
    if (serialOpenQuietly(message, sizeof message)) return true;
    conPrint(message);
    return false;
}
