#!/usr/bin/env python3
"""Writes the seed corpora of the partner-facing fuzz targets into fuzz/corpus/.

Each seed is a small, sound example of what the target reads (the formats are at the
top of each target and of transfer_harness.h), from which the fuzzer's mutations start:
whole transfers, extended exchanges, duplicates, damage, cancels, time-outs. Run it
again after changing a format:  fuzz/seeds.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def tochar(n):
    return bytes([n + 32])


def init(maxl=94, time=10, npad=0, padc=b"@", eol=13, qctl=b"#", qbin=b"Y", chkt=b"1",
         rept=b"~", capas=None, window=None, maxlx=None):
    """The data field of a send-init, with the extension fields when any is given."""
    d = tochar(maxl) + tochar(time) + tochar(npad) + padc + tochar(eol) + qctl + qbin + chkt + rept
    if capas is not None:
        d += tochar(capas) + tochar(window or 1) + tochar(maxlx // 95) + tochar(maxlx % 95)
    return d


LONG, WINDOW, ATTRIBUTES = 2, 4, 8
EXTENDED = init(chkt=b"3", capas=LONG | WINDOW | ATTRIBUTES, window=8, maxlx=9024)
AMPERSAND = init(qbin=b"&")


def attributes(length, when=b"20240102 03:04:05"):
    text = str(length).encode()
    return b"1" + tochar(len(text)) + text + b"#" + tochar(len(when)) + when


# ---- Steps of the transfer harness ----

SEQ_EXPECTED, SEQ_BEFORE, SEQ_AFTER, SEQ_GIVEN = 0, 1, 2, 3


def packet(kind, data=b"", seq=SEQ_EXPECTED, check=0, long=False, printable=False, fill=None,
           damage=None, no_eol=False, number=None):
    """A packet step; `number` gives the sequence number itself."""
    if number is not None:
        seq = SEQ_GIVEN
    options = ((1 if long else 0) | (2 if printable else 0) | (4 if fill is not None else 0)
               | (8 if damage is not None else 0) | (16 if no_eol else 0))
    op = seq << 3 | check << 5 | (0x80 if options else 0)
    step = bytes([op])
    if options:
        step += bytes([options])
    if number is not None:
        step += tochar(number % 64)
    step += kind.encode()
    if damage is not None:
        step += bytes(damage)
    if fill is not None:
        step += bytes([fill & 255, fill >> 8])
    return step + bytes([len(data)]) + data


def raw(data):
    return bytes([5, len(data)]) + data


def pause(quarters):
    return bytes([6, quarters])


CR, CTRL_X, CTRL_Z, CTRL_E, CTRL_C = range(5)


def key(k):
    return bytes([7, k])


def settings(timer=False, check=1, warning=True, discard=True, ctrl_z=False, debug=False,
             remote=False, window=1, long=0, attributes=False, flow=True, parity=0,
             handshake=False, echo=False, destination=0, disk_full=False, ending=0, operand=0,
             ampersand=False, no_repeat=False, short=False):
    s0 = (int(timer) | (check << 1) | int(warning) << 3 | int(discard) << 4 | int(ctrl_z) << 5
          | int(debug) << 6 | int(remote) << 7)
    s1 = (window & 31) | long << 5 | int(attributes) << 7
    s2 = (int(flow) | parity << 1 | int(handshake) << 3 | int(echo) << 4 | destination << 5
          | int(disk_full) << 7)
    s3 = ending | operand << 2 | int(ampersand) << 5 | int(no_repeat) << 6 | int(short) << 7
    return bytes([s0, s1, s2, s3])


def one_file(name=b"HELLO.TXT", data=b"Hello, world!#M#J"):
    return packet("F", name) + packet("D", data) + packet("Z")


EXTENDED_SETTINGS = dict(timer=True, check=3, window=8, long=3, attributes=True)

RECEIVE = {
    "plain": settings() + packet("S", init()) + one_file() + packet("B"),
    "extended": settings(**EXTENDED_SETTINGS) + packet("S", EXTENDED) + packet("F", b"EXT.DAT")
    + packet("A", attributes(3000)) + packet("D", b"abcdefghij", fill=3000) + packet("Z")
    + packet("B"),
    "window": settings(timer=True, window=4) + packet("S", init(capas=WINDOW, window=4, maxlx=0))
    + packet("F", b"W.TXT") + packet("D", b"one", seq=SEQ_EXPECTED)
    + packet("D", b"three", seq=SEQ_AFTER) + packet("D", b"two") + packet("D", b"four")
    + packet("Z") + packet("B"),
    "eight_bit": settings(ampersand=True) + packet("S", init(qbin=b"&")) + packet("F", b"8BIT.DAT")
    + packet("D", b"&#A~(x&~#M&&##") + packet("Z") + packet("B"),
    "duplicates": settings(timer=True) + packet("S", init()) + packet("S", init(), seq=SEQ_BEFORE)
    + packet("F", b"DUP.TXT") + packet("D", b"later", seq=SEQ_AFTER) + packet("D", b"first")
    + packet("D", b"first", seq=SEQ_BEFORE) + packet("D", b"second") + packet("Z") + packet("B"),
    "error_packet": settings() + packet("S", init()) + packet("F", b"CUT.TXT") + packet("D", b"part")
    + packet("E", b"The partner gave up"),
    "cancel": settings(discard=False) + packet("S", init()) + packet("F", b"KEPT.TXT")
    + packet("D", b"some") + key(CTRL_X) + packet("D", b"more") + packet("Z", b"D")
    + one_file(b"NEXT.TXT", b"next") + packet("B"),
    "time_outs": settings(timer=True, ending=2) + packet("S", init()) + pause(40)
    + packet("F", b"SLOW.TXT") + pause(200) + packet("D", b"late") + packet("Z"),
    "noise": settings(timer=True) + packet("S", init()) + raw(b"\x01\x01garbage\r\x13\x11")
    + packet("F", b"NOISY.TXT", damage=(5, 0x20)) + packet("F", b"NOISY.TXT")
    + packet("D", b"cut short", no_eol=True) + packet("D", b"whole") + packet("Z") + packet("B"),
    "to_screen": settings(destination=2) + packet("S", init()) + packet("X", b"Answer")
    + packet("D", b"Shown on the screen#M#J") + packet("Z") + packet("B"),
    "disk_full": settings(disk_full=True) + packet("S", init()) + packet("F", b"FULL.DAT")
    + b"".join(packet("D", bytes([65 + i]) * 90) for i in range(7)) + packet("Z") + packet("B"),
    "names": settings(warning=False, operand=4) + packet("S", init()) + one_file(b"../../x/y.txt")
    + one_file(b"PRN") + one_file(b"ONE.TXT") + one_file(b"A:B:C.TXT.LONGER") + packet("B"),
    "through_link": settings(warning=False) + packet("S", init()) + one_file(b"LINK.TXT")
    + packet("B"),
    "ctrl_c": settings(ending=1, operand=6) + packet("S", init()) + packet("F", b"C.TXT")
    + packet("D", b"x"),
    "long_without_crc": settings(long=1, check=1) + packet("S", init(capas=LONG, window=1, maxlx=500))
    + packet("F", b"L.TXT") + packet("D", b"y", fill=400, long=True) + packet("Z") + packet("B"),
}


def ack(data=b""):
    return packet("Y", data)


def acks(n):
    return b"".join(ack() for _ in range(n))


SERVER = {
    "finish": settings() + packet("G", b"F"),
    "get": settings() + packet("R", b"ONE.TXT") + ack(init()) + acks(4) + packet("G", b"F"),
    "get_group_extended": settings(**EXTENDED_SETTINGS, ending=2) + packet("R", b"*.*")
    + ack(EXTENDED) + acks(40) + packet("G", b"L"),
    "get_with_naks": settings(timer=True) + packet("R", b"BIG.TXT") + ack(init()) + ack()
    + packet("N", seq=SEQ_EXPECTED) + ack() + packet("N", seq=SEQ_AFTER) + acks(3)
    + packet("Y", seq=SEQ_BEFORE) + packet("E", b"stop"),
    "get_link": settings() + packet("R", b"LINK.TXT") + ack(init()) + acks(4) + packet("G", b"F"),
    "get_windowed": settings(timer=True, window=4) + packet("R", b"BIG.TXT")
    + ack(init(capas=WINDOW, window=4, maxlx=0)) + ack()
    + b"".join(packet("Y", number=n) for n in range(2, 10)) + pause(40)
    + packet("N", number=11) + packet("Y", b"X", number=10)
    + b"".join(packet("Y", number=n) for n in range(11, 45)) + acks(2) + packet("G", b"F"),
    "upload": settings() + packet("S", init()) + one_file(b"UP.TXT", b"uploaded") + packet("B")
    + packet("G", b"F"),
    "information": settings(window=4, attributes=True)
    + packet("I", init(capas=WINDOW | ATTRIBUTES, window=4, maxlx=0)) + packet("R", b"B:TWO.TXT")
    + ack(init(capas=WINDOW | ATTRIBUTES, window=4, maxlx=0)) + acks(6) + packet("G", b"F"),
    "refusals": settings(ending=1) + packet("C", b"dir") + packet("G", b"D") + packet("R", b"NONE")
    + packet("R", b"Q:X") + packet("R", b"../A/ONE.TXT") + packet("Y") + packet("E", b"x")
    + packet("Q") + packet("G") + packet("G", b"F"),
    "cancel_sending": settings(timer=True) + packet("R", b"BIG.TXT") + ack(init()) + ack()
    + ack() + packet("Y", b"X") + acks(3) + key(CTRL_Z) + acks(3),
    "eight_bit_get": settings(ampersand=True) + packet("R", b"BIN.DAT") + ack(AMPERSAND) + acks(12)
    + packet("G", b"F"),
}

SEND_INIT = {
    # settings, then rounds of (place | length << 2, field), then file data
    "answer_plain": bytes([1, 0, 0, 0]) + bytes([0 | 9 << 2]) + init() + b"file data\r\n",
    "answer_extended": bytes([3, 8 | 3 << 5, 1, 0]) + bytes([0 | 13 << 2]) + EXTENDED
    + bytes(range(256)),
    "offer_taken": bytes([3, 31 | 1 << 5, 1, 0]) + bytes([1 | 13 << 2]) + EXTENDED + b"x" * 300,
    "information": bytes([2, 4, 5, 1]) + bytes([2 | 13 << 2])
    + init(chkt=b"2", capas=WINDOW, window=31, maxlx=0) + bytes([3 | 9 << 2]) + init(qbin=b"&")
    + b"\x80\x81~~~~##",
    "rounds": bytes([1, 2 | 7 << 5, 0x48, 2]) + bytes([0 | 13 << 2])
    + init(chkt=b"3", capas=LONG, window=1, maxlx=2000) + bytes([0 | 9 << 2]) + init(maxl=40)
    + bytes([1 | 4 << 2]) + b"P#@~" + b"abc",
}

ATTRIBUTES_SEEDS = {
    "length_and_time": attributes(123456),
    "unknown_tags": b"!" + tochar(3) + b"abc" + attributes(0) + b".#" + tochar(1) + b"A",
    "bad_time": b"#" + tochar(17) + b"2024-01-02 03:04:05" + b"1" + tochar(10) + b"4294967295",
}

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
COM_PORT = 44


def sub(command, *value):
    return bytes([IAC, SB, COM_PORT, command + 100, *value, IAC, SE])


TELNET = {
    # baud index, parity choice, cuts, then what the server sends
    "agrees": bytes([13, 1, 0x35]) + bytes([IAC, DO, 0, IAC, DO, COM_PORT, IAC, WILL, 0, IAC, WILL, 3])
    + sub(1, 0, 0, 0x25, 0x80) + sub(2, 8) + sub(3, 1) + b"data\r\n",
    "refuses": bytes([20, 3, 0x71]) + bytes([IAC, DONT, 0, IAC, WONT, 0, IAC, DONT, COM_PORT])
    + b"a\r\x00b" + bytes([IAC, IAC]),
    "wrong_answers": bytes([5, 2, 0x0F]) + sub(1, 0, 1, 0xC2, 0) + sub(2, 7) + sub(3, 9)
    + bytes([IAC, SB, COM_PORT, 101, IAC, IAC, IAC, DO, 1]) + b"x",
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


def main():
    write("receive_fuzz", RECEIVE)
    write("server_fuzz", SERVER)
    write("send_init_fuzz", SEND_INIT)
    write("attributes_fuzz", ATTRIBUTES_SEEDS)
    write("telnet_fuzz", TELNET)


if __name__ == "__main__":
    main()
