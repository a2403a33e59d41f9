"""The master's request frames, byte for byte as they leave the socket, and
the modules' replies read into `Reply`: frames written out by hand here (the
LRC digits worked out by hand too), not with the package's own encoder."""

import datetime
import select
import socket
import threading
from functools import reduce

import pytest

from vaksim import NO_TAG, Master, NoReply, parse_reply


@pytest.fixture
def peer():
    """A socket in the simulator's place: it takes the master's datagrams."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        s.settimeout(2.0)
        yield s


@pytest.fixture
def master(peer):
    with Master(peer.getsockname()[1], timeout=0.2) as m:
        yield m


def framed(body: bytes, address: bytes = b"1") -> bytes:
    """A reply around `body` (from 0xF6): STX, address, 0xF0, LRC digits, ETX."""
    frame = b"\x02" + address + body + b"\xf0"
    return frame + b"%02X" % reduce(lambda a, c: a ^ c, frame, 0) + b"\x03"


# (what the master is asked, the datagram it must send)
REQUESTS = [
    ("poll", lambda m: m.command(1, "01"), b"\x021001\xf0F2"),
    ("poll_module_16", lambda m: m.command(16, "01"), b"\x02@001\xf083"),
    ("authorise_pump_2_nozzle_3", lambda m: m.authorise(1, 2, 3), b"\x021010\xf723\xf004"),
    ("set_price_4599", lambda m: m.set_price(1, 1, 2, 4599), b"\x021008\xf7120004599\xf03E"),
    ("set_preset_5000", lambda m: m.set_preset(1, 1, 5000), b"\x021009\xf71000005000\xf009"),
    ("status_of_every_pump", lambda m: m.status(1), b"\x021013\xf70\xf036"),
    ("volume_module_3_pump_4", lambda m: m.volume(3, 4), b"\x023005\xf74\xf037"),
    ("block_pump_2", lambda m: m.block(1, 2), b"\x021011\xf72\xf036"),
    ("model", lambda m: m.model(1), b"\x021020\xf0F1"),
    ("set_totalizer_module_2", lambda m: m.set_totalizer(2, 1, 12345678), b"\x022021\xf712345678\xf00C"),
]


@pytest.mark.parametrize("ask, expected", [r[1:] for r in REQUESTS], ids=[r[0] for r in REQUESTS])
def test_request_frames(master, peer, ask, expected):
    ask(master)
    assert peer.recv(512) == expected


# Requests answered at once: (the request, its datagram).
ANSWERED = [
    ("poll_with_ack", lambda m: m.poll(1, ack=True), b"\x021001\x06\xf0F4"),
    ("configure_2_pumps_card_wayne", lambda m: m.configure(1, 2, "card", "wayne"), b"\x021016\xfd\x02\x0c2\xf035"),
    ("acknowledge_pump_3", lambda m: m.acknowledge(1, 3), b"\x021023\xf73\xf036"),
]


@pytest.mark.parametrize("ask, expected", [r[1:] for r in ANSWERED], ids=[r[0] for r in ANSWERED])
def test_answered_requests_wait_for_the_reply(master, peer, ask, expected):
    # Without an answer: NoReply after the master's timeout.
    with pytest.raises(NoReply):
        ask(master)
    assert peer.recvfrom(512)[0] == expected

    ack = b"\x021\xf612\x06\xf030\x03"
    received = []

    def answer_next():
        data, address = peer.recvfrom(512)
        received.append(data)
        peer.sendto(ack, address)

    answering = threading.Thread(target=answer_next)
    answering.start()
    reply = ask(master)
    answering.join()
    assert received == [expected]
    assert reply.kind == "ack" and reply.raw == ack


def test_a_late_reply_is_not_taken_for_the_next_answer(master, peer):
    with pytest.raises(NoReply):
        master.poll(1)
    _, address = peer.recvfrom(512)
    late = b"\x021\xf602\xf711\xf812\xf03B\x03"
    peer.sendto(late, address)  # the first poll's answer, after the master gave up
    fresh = b"\x021\xf601\xf43100\xf0C2\x03"

    def answer():
        peer.recvfrom(512)
        peer.sendto(fresh, address)

    # The late datagram waits at the master before the second poll goes out.
    assert select.select([master._socket], [], [], 2.0)[0]
    answering = threading.Thread(target=answer)
    answering.start()
    assert master.poll(1).kind == "none"
    answering.join()


REFUSED = [
    ("module_0", lambda m: m.poll(0)),
    ("module_17", lambda m: m.authorise(17, 1, 1)),
    ("pump_5", lambda m: m.authorise(1, 5, 1)),
    ("nozzle_0", lambda m: m.totalizer(1, 1, 0)),
    ("price_of_seven_digits", lambda m: m.set_price(1, 1, 1, 1000000)),
    ("negative_preset", lambda m: m.set_preset(1, 1, -1)),
    ("pump_count_5", lambda m: m.configure(1, 5, "software", "gilbarco")),
    ("unknown_mode", lambda m: m.configure(1, 4, "manual", "gilbarco")),
    ("unknown_model", lambda m: m.configure(1, 4, "software", "tokheim")),
    # The eight digits begin at the pump character: 00012345 names pump 1.
    ("totalizer_naming_another_pump", lambda m: m.set_totalizer(1, 2, 12345)),
    ("totalizer_of_nine_digits", lambda m: m.set_totalizer(1, 1, 100000000)),
]


@pytest.mark.parametrize("ask", [r[1] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_values_a_frame_cannot_carry_are_refused_before_sending(master, peer, ask):
    with pytest.raises(ValueError):
        ask(master)
    peer.settimeout(0.05)
    with pytest.raises(socket.timeout):
        peer.recv(512)


def test_a_totalizer_whose_first_digit_names_the_pump():
    # 3xxxxxxx is read as pump 3 and the totalizer 3xxxxxxx at once.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        with Master(s.getsockname()[1]) as m:
            m.set_totalizer(1, 3, 30000001)
        assert s.recv(512)[5:14] == b"\xf730000001"


# ---- replies

SALE_BODY = (b"\xf609\xfe00" + b"5" + b"\xf712" + b"\xfa0123453" + b"\xfb001000002" + b"\xfb001012352"
             + b"\xfc0015003" + b"101530" + b"151226" + b"1111aaaa2222bbbb" + NO_TAG.encode() + b"02\x0c1")
SALE = framed(SALE_BODY)

# (datagram, the reply's fields that must read so)
REPLIES = [
    ("no_report", b"\x021\xf601\xf43100\xf0C2\x03", dict(kind="none", module=1, code=0)),
    ("idle_pump_1", b"\x021\xf602\xf711\xf812\xf03B\x03", dict(kind="status", module=1, pump=1, nozzle=1, code=12)),
    ("ack", b"\x021\xf612\x06\xf030\x03", dict(kind="ack", module=1, code=18)),
    ("module_16_wayne_awaiting_nozzle_3", framed(b"\xf602\xf743\xf803", address=b"@"),
     dict(kind="status", module=16, pump=4, nozzle=3, code=3)),
    ("lrc_of_another_address", framed(b"\xf612\x06").replace(b"\x021", b"\x022", 1), dict(kind="bad", module=2)),
    ("price", framed(b"\xf605\xf723\xfc0045993"), dict(kind="price", pump=2, nozzle=3, price=4599, code=14)),
    ("totalizer", framed(b"\xf604\xf714\xfb001234562"),
     dict(kind="totalizer", pump=1, nozzle=4, totalizer=123456, code=15)),
    ("volume_in_thousandths", framed(b"\xf603\xf721\xfa0025623"), dict(kind="volume", pump=2, volume_ml=2562)),
    ("volume_in_hundredths", framed(b"\xf603\xf711\xfa1234562"), dict(kind="volume", volume_ml=1234560)),
    ("config", framed(b"\xf607\xfd3C2"), dict(kind="config", pump_count=3, mode="card", model="wayne", code=17)),
    ("model", framed(b"\xf602\xf76100"), dict(kind="model", model="mecanica", code=20)),
    ("preset", framed(b"\xf602\xf70050003"), dict(kind="preset", volume_ml=5000, code=23)),
    ("sale", SALE, dict(kind="sale", module=1, pump=1, nozzle=2, code=7, sequence=ord("5"), volume_ml=12345,
                        start_totalizer=100000, end_totalizer=101235, price=1500,
                        time=datetime.datetime(2026, 12, 15, 10, 15, 30), attendant_tag="1111aaaa2222bbbb",
                        customer_tag=NO_TAG, mode="card")),
    ("lrc_error_text", b"Erro LRC1", dict(kind="error", error="Erro LRC1")),
    ("lower_case_lrc_digit", b"\x021\xf602\xf711\xf812\xf03b\x03", dict(kind="bad", error="wrong LRC: 3b, expected 3B")),
    ("second_lrc_digit_wrong", b"\x021\xf602\xf711\xf812\xf03C\x03", dict(kind="bad")),
    ("no_etx", b"\x021\xf602\xf711\xf812\xf03B", dict(kind="bad", error="not a reply frame")),
    ("address_beyond_module_16", b"\x02A\xf612\x06\xf000\x03", dict(kind="bad", error="no module's address")),
    ("unknown_layout", framed(b"\xf606\xf711"), dict(kind="bad")),
    ("state_not_digits", framed(b"\xf602\xf711\xf81x"), dict(kind="bad")),
    ("volume_without_decimals", framed(b"\xf603\xf711\xfa0000009"), dict(kind="bad")),
]


@pytest.mark.parametrize("datagram, expected", [r[1:] for r in REPLIES], ids=[r[0] for r in REPLIES])
def test_replies(datagram, expected):
    reply = parse_reply(datagram)
    assert reply.raw == datagram
    assert {name: getattr(reply, name) for name in expected} == expected


def test_every_cut_of_a_sale_is_bad_and_never_raises():
    assert len(SALE) == 100
    for n in range(len(SALE)):
        assert parse_reply(SALE[:n]).kind in ("bad", "error"), n


def test_a_sale_stamped_with_an_impossible_date_keeps_its_other_fields():
    reply = parse_reply(framed(SALE_BODY.replace(b"151226", b"311126")))
    assert (reply.kind, reply.time, reply.volume_ml) == ("sale", None, 12345)
