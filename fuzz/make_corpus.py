#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: one request frame of every command the
modules take, for modules of each model, with the right LRC, one file each,
named by command and module. A few carry a trailing byte, which the decoder
ignores and the harness reads as the forecourt's moves.
Usage: fuzz/make_corpus.py [folder]   (default: fuzz/corpus next to this file)
"""
import os
import sys

STX, END_OF_DATA, PUMP, ACK = 0x02, 0xF0, 0xF7, 0x06
FIRST_ADDRESS = 0x31


def frame(module, rest):
    """STX, the module's address, `rest`, 0xF0 and the two LRC digits."""
    body = bytes([STX, FIRST_ADDRESS + module]) + rest + bytes([END_OF_DATA])
    lrc = 0
    for b in body:
        lrc ^= b
    return body + b"%02X" % lrc


def pump_request(module, command, pump, nozzle, fields=b""):
    return frame(module, b"0" + command + bytes([PUMP]) + bytes([ord("1") + pump, ord("0") + nozzle]) + fields)


def plain(module, command, fields=b""):
    return frame(module, b"0" + command + fields)


# Modules of the harness's forecourt by index: 2 Mecânica automatic,
# 3 Gilbarco software, 7 Wayne card; 5 and 8 Mecânica (software, card).
MODELS = [2, 3, 7]


def seeds():
    for m in MODELS:
        yield f"01_m{m + 1}", plain(m, b"01")
        yield f"05_m{m + 1}", pump_request(m, b"05", 1, 1)
        yield f"06_m{m + 1}", pump_request(m, b"06", 1, 2)
        yield f"07_m{m + 1}", pump_request(m, b"07", 2, 3)
        yield f"08_m{m + 1}", pump_request(m, b"08", 0, 1, b"x001500")
        yield f"09_m{m + 1}", pump_request(m, b"09", 0, 1, b"xx005000")
        yield f"10_m{m + 1}", pump_request(m, b"10", 3, 4)
        yield f"11_m{m + 1}", pump_request(m, b"11", 1, 1)
        yield f"12_m{m + 1}", pump_request(m, b"12", 0, 1)
        yield f"13_m{m + 1}", plain(m, b"13", bytes([PUMP]) + b"0")
        yield f"16_m{m + 1}", plain(m, b"16", bytes([0xFD, 0x02, 0x0B]) + b"6")
        yield f"17_m{m + 1}", plain(m, b"17")
        yield f"18_m{m + 1}", plain(m, b"18")
        yield f"20_m{m + 1}", plain(m, b"20")
        yield f"21_m{m + 1}", plain(m, b"21", bytes([0xF8]) + b"00012345")
        yield f"23_m{m + 1}", pump_request(m, b"23", 2, 1)
    # The set-totalizer command on the other mechanical modules, with the
    # pump character that is also the first digit.
    yield "21_m6_pump2", frame(5, b"021" + bytes([PUMP]) + b"2" + b"0012345")
    yield "21_m9", plain(8, b"21", bytes([0xF8]) + b"99999999")
    # Status of one pump; configuration with binary fields.
    yield "13_m1_pump3", pump_request(0, b"13", 2, 1)
    yield "16_m2_binary_wayne", plain(1, b"16", bytes([0xFD, 0x04, 0x0C, 0x02]))
    # A poll with the acknowledgement at position 5.
    yield "01_m1_ack", plain(0, b"01", bytes([ACK]))
    # Polls of the special modules: box off-line, silent ring, about to go
    # silent, fast, switched off, two pumps, full ring.
    for m in range(9, 16):
        yield f"01_m{m + 1}", plain(m, b"01")
    # Checksum errors, high and low digit.
    good = plain(0, b"01")
    yield "lrc1_m1", good[:-2] + b"0" + good[-1:]
    yield "lrc2_m1", good[:-1] + (b"0" if good[-1:] != b"0" else b"1")
    # Bytes before the STX, and trailing bytes the harness reads as moves.
    yield "01_m4_noise_before", b"\xAA\x55" + plain(3, b"01")
    yield "01_m4_moves", plain(3, b"01") + bytes([0x83])
    yield "10_m4_moves", pump_request(3, b"10", 3, 4) + bytes([0xE3])
    yield "05_m1_moves", pump_request(0, b"05", 1, 1) + bytes([0x9F])
    yield "21_m3_moves", plain(2, b"21", bytes([0xF8]) + b"00012345") + bytes([0x83])
    # Inputs the harness puts the checksum right in (0xFF first).
    yield "repair_08_m4", b"\xFF" + pump_request(3, b"08", 1, 2, b"x004599")
    yield "repair_09_m1_moves", b"\xFF" + pump_request(0, b"09", 0, 1, b"xx002000") + bytes([0xBE])
    yield "repair_16_m8", b"\xFF" + plain(7, b"16", bytes([0xFD, 0x03, 0x0A]) + b"1")
    yield "repair_21_m6", b"\xFF" + plain(5, b"21", bytes([0xF8]) + b"00500000")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    count = 0
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        count += 1
    print(f"{count} seeds in {folder}")


if __name__ == "__main__":
    main()
