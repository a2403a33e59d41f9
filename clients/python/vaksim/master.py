"""A station master over UDP, for tests: it writes the master's requests and
reads the modules' replies.

Only the status poll ("01"), the configuration command ("16") and the
acknowledge request ("23") are answered at once; every other command is
answered by nothing, and its outcome is a report that a later poll carries.
While a pump's finished sale waits to be read, the module drops every
command for that pump but the poll.
"""

from __future__ import annotations

import socket
import time
from typing import Callable, List, Optional, Union

from . import protocol
from .protocol import Reply, digits, parse_reply, pump_field, request_frame


class NoReply(TimeoutError):
    """A request that is answered got no datagram back in time."""


Predicate = Union[str, int, Callable[[Reply], bool]]


def _matcher(predicate: Predicate) -> Callable[[Reply], bool]:
    """A reply test from a kind ("sale"), a report code (7) or a function."""
    if isinstance(predicate, str):
        return lambda reply: reply.kind == predicate
    if isinstance(predicate, int) and not isinstance(predicate, bool):
        return lambda reply: reply.code == predicate
    if callable(predicate):
        return predicate
    raise TypeError(f"a predicate is a reply kind, a report code or a function, not {predicate!r}")


class Master:
    """A UDP master of the simulator at `host`:`port`. Modules, pumps and
    nozzles are numbered from 1."""

    def __init__(self, port: int, host: str = "127.0.0.1", timeout: float = 1.0):
        self.port = port
        self.host = host
        self.timeout = timeout
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # Connected: only the simulator's datagrams are received.
        self._socket.connect((host, port))

    def close(self) -> None:
        self._socket.close()

    def __enter__(self) -> "Master":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    # ---- datagrams

    def _drop_late_datagrams(self) -> None:
        """A reply that came after its request gave up (a delayed or doubled
        one) must not be taken for the answer to the next request."""
        self._socket.setblocking(False)
        try:
            while True:
                self._socket.recv(65536)
        except (BlockingIOError, ConnectionRefusedError):
            pass
        finally:
            self._socket.setblocking(True)

    def send(self, datagram: bytes) -> None:
        """Sends one datagram as it is, after dropping replies that came late."""
        self._drop_late_datagrams()
        self._socket.send(datagram)

    def receive(self, timeout: Optional[float] = None) -> bytes:
        """The next datagram from the simulator; NoReply after `timeout`
        seconds (the master's timeout by default)."""
        self._socket.settimeout(self.timeout if timeout is None else timeout)
        try:
            return self._socket.recv(65536)
        except socket.timeout:
            raise NoReply(f"no reply from 127.0.0.1:{self.port} within "
                          f"{self._socket.gettimeout()} s") from None
        finally:
            self._socket.settimeout(None)

    def exchange(self, datagram: bytes, timeout: Optional[float] = None) -> Reply:
        """Sends a request that is answered and reads the answer."""
        self.send(datagram)
        return parse_reply(self.receive(timeout))

    def command(self, module: int, command: str, data: bytes = b"") -> None:
        """Sends a request that is not answered."""
        self.send(request_frame(module, command, data))

    # ---- the status poll

    def poll(self, module: int, ack: bool = False) -> Reply:
        """The status poll: the module's next report, or a reply of kind
        "none". With `ack`, the poll carries the acknowledgement (0x06) of the
        previous reply, which the module answers with a reply of kind "ack"."""
        return self.exchange(request_frame(module, "01", bytes([protocol.ACK]) if ack else b""))

    def poll_until(self, module: int, predicate: Predicate, timeout: float = 5.0,
                   ack: bool = False, interval: float = 0.02) -> Reply:
        """Polls until a reply matches `predicate` (a kind such as "sale", a
        report code, or a function of the reply), in real time, and returns
        it. The replies before it are read and gone, as for any master.
        TimeoutError after `timeout` seconds."""
        matches = _matcher(predicate)
        seen: List[str] = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                reply = self.poll(module, ack=ack)
                if matches(reply):
                    return reply
                seen.append(f"{reply.kind} {reply.code}" if reply.code is not None else reply.kind)
            except NoReply:
                seen.append("silence")
            if time.monotonic() >= deadline:
                raise TimeoutError(f"module {module}: no reply matched {predicate!r} within {timeout} s; "
                                   f"the last ones: {', '.join(seen[-8:])}")
            time.sleep(interval)

    def poll_all(self, module: int, limit: int = 64) -> List[Reply]:
        """Polls until the module has nothing more to report; the reports
        read, in order (without the final "none")."""
        replies: List[Reply] = []
        for _ in range(limit):
            reply = self.poll(module)
            if reply.kind == "none":
                return replies
            replies.append(reply)
        raise RuntimeError(f"module {module} still reports after {limit} polls: {replies[-4:]}")

    # ---- commands answered by a later poll

    def volume(self, module: int, pump: int) -> None:
        """"05": the pump's running volume (or its preset's report)."""
        self.command(module, "05", pump_field(pump))

    def totalizer(self, module: int, pump: int, nozzle: int) -> None:
        """"06": the nozzle's totalizer."""
        self.command(module, "06", pump_field(pump, nozzle))

    def price(self, module: int, pump: int, nozzle: int) -> None:
        """"07": the nozzle's price per litre."""
        self.command(module, "07", pump_field(pump, nozzle))

    def set_price(self, module: int, pump: int, nozzle: int, price: int) -> None:
        """"08": the nozzle's price, in thousandths per litre (six digits)."""
        # The price is read from the fourth byte after 0xF7; a '0' fills the
        # byte before it.
        self.command(module, "08", pump_field(pump, nozzle) + b"0" + digits(price, 6, "price"))

    def set_preset(self, module: int, pump: int, millilitres: int) -> None:
        """"09": a volume preset for the pump's next fill (six digits)."""
        # The preset is read from the fifth byte after 0xF7; '0's fill the
        # three bytes before it, where no nozzle is read.
        self.command(module, "09", pump_field(pump) + b"000" + digits(millilitres, 6, "preset"))

    def authorise(self, module: int, pump: int, nozzle: int) -> None:
        """"10": authorises the fill (in card mode the nozzle lifted is taken)."""
        self.command(module, "10", pump_field(pump, nozzle))

    def block(self, module: int, pump: int) -> None:
        """"11": blocks the pump; sent to a blocked pump, unblocks it."""
        self.command(module, "11", pump_field(pump))

    def unblock(self, module: int, pump: int) -> None:
        """"12": the same toggle as "11", as the master names the unblocking."""
        self.command(module, "12", pump_field(pump))

    def status(self, module: int, pump: Optional[int] = None) -> None:
        """"13": the pump's state as a report; every pump's when `pump` is None."""
        self.command(module, "13", pump_field(pump) if pump is not None else bytes([protocol.MARK_PUMP]) + b"0")

    def configuration(self, module: int) -> None:
        """"17": the module's configuration report."""
        self.command(module, "17")

    def command_accepted(self, module: int) -> None:
        """"18": report 24 (command accepted) on the first pump."""
        self.command(module, "18")

    def model(self, module: int) -> None:
        """"20": the model report."""
        self.command(module, "20")

    def set_totalizer(self, module: int, pump: int, hundredths: int) -> None:
        """"21": nozzle 1's totalizer in hundredths of a litre (a "mecanica"
        module only). The eight digits start at the pump character's place,
        so the totalizer's first digit names the pump: a value below
        10000000 acts on pump 1, and another pump needs a value whose eight
        digits start with its number."""
        text = digits(hundredths, 8, "totalizer")
        # A pump character that names no pump selects the first.
        named = text[0] - 0x30 if 1 <= text[0] - 0x30 <= protocol.PUMPS else 1
        if named != pump:
            raise ValueError(f"the totalizer {text.decode()} names pump {named}, not {pump}: "
                             "its first digit is the pump character")
        self.command(module, "21", bytes([protocol.MARK_PUMP]) + text)

    # ---- commands answered at once

    def configure(self, module: int, pump_count: int, mode: Union[str, int],
                  model: Union[str, int]) -> Reply:
        """"16": pump count (1..4), operation mode ("automatic", "software",
        "card" or its code) and model ("gilbarco", "wayne", "mecanica" or
        its code). Answered at once with the module's next report: the
        acknowledgement unless another pump's report comes first."""
        protocol.check_range("pump_count", pump_count, 1, protocol.PUMPS)
        data = bytes([protocol.MARK_CONFIG, pump_count, protocol.mode_code(mode), protocol.model_code(model)])
        return self.exchange(request_frame(module, "16", data))

    def acknowledge(self, module: int, pump: int = 1) -> Reply:
        """"23": answered at once with the module's next report, an
        acknowledgement on `pump` unless a lower pump's report comes first."""
        return self.exchange(request_frame(module, "23", pump_field(pump)))
