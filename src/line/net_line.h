// Lines over the network. A port's device may be, instead of a terminal's path:
//   tcp:HOST:PORT          a connection to a partner listening there
//   listen:PORT            one partner that connects to this port of the loopback
//   listen:ADDRESS:PORT    ... of the address named (nothing else is bound)
//   rfc2217:HOST:PORT      telnet to a serial server that speaks the Com Port
//                          Control option: speed, parity and break are passed on to
//                          its real port, and its answers are checked
// (an IPv6 address is written in brackets: tcp:[::1]:2000). Every socket has Nagle's
// delay off, so a packet written at once leaves at once; speed and parity are the
// program's own bookkeeping on tcp: and listen: lines.
#pragma once

#include <cstddef>
#include <cstdint>

#include "line/serial_device.h"

/// The kind of line `device` names.
LineKind lineKindOf(const char* device);

/// A network line's address as text: the host (a name or a numeric address) and the
/// port number.
struct NetAddress {
    char host[256] = {};
    char port[8] = {};
};
/// Reads the address of the network line `device`; listen:PORT gets the loopback
/// address. False when it is malformed.
bool parseNetAddress(const char* device, NetAddress* address);

/// Opens the network line `device.path` names (`device.kind` set from it), for port
/// `index`: connects, or shows
/// "Waiting for a connection on ..." and waits for one partner (Ctrl-C gives up). On
/// an rfc2217 line the telnet options are agreed and the server's port set up as a
/// terminal line is opened: the speed `baudIndex` (when it is one of the table), 8
/// data bits (7 and the parity, with `parity`), one stop bit, no flow control. A
/// difference in the server's answers goes to `notes`. False, with `why` filled in and
/// nothing left open, when the line cannot be had.
bool netOpen(SerialDevice& device, int index, int baudIndex, uint8_t parity, char* why,
             size_t whySize, LineNotes& notes);
/// Ends the connection after the output has gone (deviceDrain): no more is sent, what
/// has arrived is discarded (so the partner gets a clean end, not a reset) and the
/// socket is closed.
void netRelease(SerialDevice& device);
/// Asks for what arrives next to be acknowledged at once. Called after each read: a
/// partner whose Nagle's delay holds the rest of a packet until the first part is
/// acknowledged (a serial server sends what its port gave it in pieces) would otherwise
/// wait for our delayed acknowledgment, some 40 ms a packet.
void netAcknowledgeQuickly(const SerialDevice& device);
/// Writes what the telnet layer has queued, as far as the socket takes it now; the
/// rest stays queued. Driver's lock held (or the line not yet collected).
void netFlushTelnet(SerialDevice& device);

/// Settings asked of the server behind an rfc2217 line, and the number of answers
/// each had when asked, so that the new answers can be told.
struct PortRequest {
    int baudIndex = -1;  ///< the speed to set; outside the table: none
    int parity = -1;     ///< the parity (a Parity value) to set, with the data size; -1: none
    unsigned seen[telnet::kComPortAnswerSlots] = {};
};
/// Queues the commands of `request` (writing them is netFlushTelnet's).
void netAsk(SerialDevice& device, PortRequest* request);
/// True once the server has answered every command of `request`.
bool netAnswered(const SerialDevice& device, const PortRequest& request);
/// Adds to `notes` what the server did not do of `request`: no answer, or a value other
/// than the one asked for. Adds nothing when all is as asked.
void netCheckAnswers(const SerialDevice& device, int index, const PortRequest& request,
                     LineNotes& notes);
/// Sends the server's real port into the break state or out of it.
void netAskBreak(SerialDevice& device, bool on);
/// Asks the server for a SET-CONTROL `setting` of its real port (telnet::kControlDtrOn
/// and the others: the modem control lines).
void netAskControl(SerialDevice& device, uint8_t setting);
/// How long a command waits for the server's answer.
constexpr int kServerAnswerMs = 5000;
