"""The bytes between a station's master and its modules: request frames as a
master writes them, and the modules' replies read into `Reply` objects.

A frame is STX, a body that starts with the module's address character, the
end-of-data byte 0xF0 and two LRC digits (upper-case hexadecimal of the
exclusive-or of every byte from the STX through the 0xF0); a reply ends with
ETX besides. Modules, pumps and nozzles are numbered from 1 here, as in the
control API.
"""

from __future__ import annotations

import datetime
from dataclasses import dataclass, fields
from typing import Optional, Union

STX = 0x02
ETX = 0x03
ACK = 0x06
END_OF_DATA = 0xF0

MARK_DETAILS = 0xF4
MARK_BODY = 0xF6
MARK_PUMP = 0xF7
MARK_STATE = 0xF8
MARK_VOLUME = 0xFA
MARK_TOTALIZER = 0xFB
MARK_PRICE = 0xFC
MARK_CONFIG = 0xFD
MARK_SALE = 0xFE

MODULES = 16
PUMPS = 4
NOZZLES = 4
TAG_LENGTH = 16
# The tag fields of a sale report when no tag was read (and outside card mode).
NO_TAG = "0" * TAG_LENGTH
# What a module answers, unframed, to a request with a wrong LRC digit.
LRC_ERRORS = ("Erro LRC1", "Erro LRC2")

# Operation modes by the control API's names, as the configuration command
# sends them (binary) and as the configuration report writes them (a letter).
MODE_CODES = {"automatic": 10, "software": 11, "card": 12}
MODE_NAMES = {code: name for name, code in MODE_CODES.items()}
MODE_LETTERS = {ord("A"): "automatic", ord("B"): "software", ord("C"): "card"}
# Pump models by the control API's names, as the master knows them.
MODEL_CODES = {"gilbarco": ord("1"), "wayne": ord("2"), "mecanica": ord("6")}
MODEL_NAMES = {code: name for name, code in MODEL_CODES.items()}

# The report code a poll's reply stands for, by the reply's kind (a status
# reply carries its own).
REPORT_CODES = {
    "none": 0, "sale": 7, "price": 14, "totalizer": 15, "volume": 16, "config": 17, "ack": 18,
    "model": 20, "preset": 23,
}


def lrc(frame: bytes) -> int:
    """The exclusive-or of every byte of `frame` (STX through 0xF0)."""
    value = 0
    for byte in frame:
        value ^= byte
    return value


def lrc_digits(frame: bytes) -> bytes:
    return b"%02X" % lrc(frame)


def address(module: int) -> int:
    """The address character of module 1..16: '1' (0x31) through '@' (0x40)."""
    check_range("module", module, 1, MODULES)
    return 0x30 + module


def check_range(name: str, value: int, low: int, high: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ValueError(f"{name} must be an integer from {low} to {high}, not {value!r}")


def digits(value: int, width: int, name: str = "value") -> bytes:
    """`value` as exactly `width` decimal characters; a wider value is refused."""
    check_range(name, value, 0, 10**width - 1)
    return b"%0*d" % (width, value)


def request_frame(module: int, command: str, data: bytes = b"") -> bytes:
    """A whole request: STX, address, a filler '0', the two command
    characters, `data`, 0xF0 and the LRC digits."""
    if len(command) != 2:
        raise ValueError(f"a command is two characters, not {command!r}")
    frame = bytes([STX, address(module)]) + b"0" + command.encode("ascii") + data + bytes([END_OF_DATA])
    return frame + lrc_digits(frame)


def pump_field(pump: int, nozzle: Optional[int] = None) -> bytes:
    """0xF7, the pump character and, for commands that name one, the nozzle digit."""
    check_range("pump", pump, 1, PUMPS)
    field = bytes([MARK_PUMP, 0x30 + pump])
    if nozzle is not None:
        check_range("nozzle", nozzle, 1, NOZZLES)
        field += bytes([0x30 + nozzle])
    return field


def mode_code(mode: Union[str, int]) -> int:
    if isinstance(mode, str):
        if mode not in MODE_CODES:
            raise ValueError(f"mode must be one of {sorted(MODE_CODES)}, not {mode!r}")
        return MODE_CODES[mode]
    check_range("mode", mode, 1, 255)
    return mode


def model_code(model: Union[str, int]) -> int:
    if isinstance(model, str):
        if model not in MODEL_CODES:
            raise ValueError(f"model must be one of {sorted(MODEL_CODES)}, not {model!r}")
        return MODEL_CODES[model]
    check_range("model", model, 1, 255)
    return model


@dataclass
class Reply:
    """One datagram a module sent, read by its layout.

    `kind` is "none" (nothing to report), "status", "sale", "price",
    "totalizer", "volume", "config", "ack", "model", "preset"; "error" for the
    unframed "Erro LRC1"/"Erro LRC2" (`error` holds the text); "bad" for a
    datagram that is no well-formed reply (`error` says what is wrong).
    Volumes are millilitres, totalizers hundredths of a litre, prices
    thousandths per litre, as the frames carry them.
    """

    kind: str
    raw: bytes
    module: Optional[int] = None
    pump: Optional[int] = None
    nozzle: Optional[int] = None
    code: Optional[int] = None
    volume_ml: Optional[int] = None
    start_totalizer: Optional[int] = None
    end_totalizer: Optional[int] = None
    totalizer: Optional[int] = None
    price: Optional[int] = None
    time: Optional[datetime.datetime] = None
    attendant_tag: Optional[str] = None
    customer_tag: Optional[str] = None
    sequence: Optional[int] = None
    mode: Union[str, int, None] = None
    pump_count: Optional[int] = None
    model: Union[str, int, None] = None
    error: Optional[str] = None

    def __repr__(self) -> str:
        shown = [f"{f.name}={getattr(self, f.name)!r}" for f in fields(self)
                 if f.name != "raw" and getattr(self, f.name) is not None]
        return f"Reply({', '.join(shown)}, raw={self.raw.hex(' ')})"


class _Malformed(Exception):
    pass


def _number(d: bytes, at: int, width: int) -> int:
    text = d[at:at + width]
    if len(text) != width or not text.isdigit():
        raise _Malformed(f"bytes {at}..{at + width - 1} are not {width} digits")
    return int(text)


def _expect(d: bytes, at: int, byte: int) -> None:
    if d[at] != byte:
        raise _Malformed(f"byte {at} is 0x{d[at]:02X}, not 0x{byte:02X}")


def _volume(d: bytes, at: int) -> int:
    """Six digits and the decimals character: '3' thousandths of a litre,
    '2' hundredths (a volume of 1000 litres or more)."""
    value = _number(d, at, 6)
    decimals = d[at + 6]
    if decimals == ord("3"):
        return value
    if decimals == ord("2"):
        return value * 10
    raise _Malformed(f"byte {at + 6} is no decimals character")


def _pump_and_nozzle(d: bytes, reply: Reply) -> None:
    _expect(d, 5, MARK_PUMP)
    reply.pump = d[6] - 0x30
    reply.nozzle = d[7] - 0x30


def _status(d: bytes, r: Reply) -> None:
    _pump_and_nozzle(d, r)
    _expect(d, 8, MARK_STATE)
    r.code = _number(d, 9, 2)


def _model(d: bytes, r: Reply) -> None:
    _expect(d, 5, MARK_PUMP)
    if d[7:10] != b"100":
        raise _Malformed("no model report")
    r.model = MODEL_NAMES.get(d[6], d[6])


def _preset(d: bytes, r: Reply) -> None:
    _expect(d, 5, MARK_PUMP)
    r.volume_ml = _volume(d, 6)


def _volume_report(d: bytes, r: Reply) -> None:
    _pump_and_nozzle(d, r)
    _expect(d, 8, MARK_VOLUME)
    r.volume_ml = _volume(d, 9)


def _totalizer(d: bytes, r: Reply) -> None:
    _pump_and_nozzle(d, r)
    _expect(d, 8, MARK_TOTALIZER)
    r.totalizer = _number(d, 9, 8)


def _price(d: bytes, r: Reply) -> None:
    _pump_and_nozzle(d, r)
    _expect(d, 8, MARK_PRICE)
    r.price = _number(d, 9, 6)


def _config(d: bytes, r: Reply) -> None:
    _expect(d, 5, MARK_CONFIG)
    r.pump_count = d[6] - 0x30
    r.mode = MODE_LETTERS.get(d[7], d[7])
    r.model = MODEL_NAMES.get(d[8], d[8])


def _sale_time(d: bytes) -> Optional[datetime.datetime]:
    hh, mi, ss, dd, mo, yy = (_number(d, at, 2) for at in range(48, 60, 2))
    try:
        return datetime.datetime(2000 + yy, mo, dd, hh, mi, ss)
    except ValueError:
        return None


def _sale(d: bytes, r: Reply) -> None:
    _expect(d, 5, MARK_SALE)
    r.sequence = d[8]
    _expect(d, 9, MARK_PUMP)
    r.pump = d[10] - 0x30
    r.nozzle = d[11] - 0x30
    _expect(d, 12, MARK_VOLUME)
    r.volume_ml = _volume(d, 13)
    _expect(d, 20, MARK_TOTALIZER)
    r.start_totalizer = _number(d, 21, 8)
    _expect(d, 30, MARK_TOTALIZER)
    r.end_totalizer = _number(d, 31, 8)
    _expect(d, 40, MARK_PRICE)
    r.price = _number(d, 41, 6)
    r.time = _sale_time(d)
    r.attendant_tag = d[60:76].decode("latin-1")
    r.customer_tag = d[76:92].decode("latin-1")
    r.mode = MODE_NAMES.get(d[94], d[94])


def _no_report(d: bytes, r: Reply) -> None:
    _expect(d, 5, MARK_DETAILS)


def _ack(d: bytes, r: Reply) -> None:
    _expect(d, 5, ACK)


# By the two type characters after 0xF6 and the whole datagram's length.
_LAYOUTS = {
    (b"01", 14): ("none", _no_report),
    (b"02", 15): ("status", _status),
    (b"02", 14): ("model", _model),
    (b"02", 17): ("preset", _preset),
    (b"03", 20): ("volume", _volume_report),
    (b"04", 22): ("totalizer", _totalizer),
    (b"05", 20): ("price", _price),
    (b"07", 13): ("config", _config),
    (b"09", 100): ("sale", _sale),
    (b"12", 10): ("ack", _ack),
}


def parse_reply(datagram: bytes) -> Reply:
    """Reads one datagram a module sent. Never raises: what cannot be read
    is a Reply of kind "bad"."""
    datagram = bytes(datagram)
    text = datagram.decode("latin-1")
    if text in LRC_ERRORS:
        return Reply("error", datagram, error=text)
    n = len(datagram)
    if n < 10 or datagram[0] != STX or datagram[-1] != ETX or datagram[n - 4] != END_OF_DATA:
        return Reply("bad", datagram, error="not a reply frame")
    module = datagram[1] - 0x30
    if not 1 <= module <= MODULES:
        return Reply("bad", datagram, error="no module's address")
    if datagram[n - 3:n - 1] != lrc_digits(datagram[:n - 3]):
        return Reply("bad", datagram, module=module,
                     error=f"wrong LRC: {datagram[n - 3:n - 1].decode('latin-1')}, "
                           f"expected {lrc_digits(datagram[:n - 3]).decode()}")
    if datagram[2] != MARK_BODY:
        return Reply("bad", datagram, module=module, error="no 0xF6 after the address")
    layout = _LAYOUTS.get((datagram[3:5], n))
    if layout is None:
        return Reply("bad", datagram, module=module,
                     error=f"unknown layout {datagram[3:5]!r} of {n} bytes")
    kind, read = layout
    reply = Reply(kind, datagram, module=module, code=REPORT_CODES.get(kind))
    try:
        read(datagram, reply)
    except _Malformed as e:
        return Reply("bad", datagram, module=module, error=f"{kind} reply: {e}")
    return reply
