"""The master's commands against the real simulator: each command's outcome
as the next poll reports it and as the control API shows it, so a field at
the wrong offset or a reply read wrongly shows here."""

import pytest

from vaksim import NoReply

pytestmark = pytest.mark.vak_simulator(modules=2, manual_clock=True, clock_start="2026-12-15T10:00:00")


@pytest.fixture
def sim(vak_simulator, vak_master):
    """Module 1 on in software mode with its first reports (every pump idle) read."""
    vak_simulator.switch(1, model="gilbarco", mode="software")
    vak_simulator.advance(1000)
    assert [(r.pump, r.code) for r in vak_master.poll_all(1)] == [(1, 12), (2, 12), (3, 12), (4, 12)]
    return vak_simulator


def nozzle(sim, pump, number):
    return sim.pump(1, pump)["nozzles"][number - 1]


def test_a_price_set_is_accepted_and_read_back(sim, vak_master):
    # Six digits without a leading zero: a field read from the wrong place
    # cannot give the same value.
    vak_master.set_price(1, 2, 3, 987654)
    accepted = vak_master.poll(1)
    assert (accepted.kind, accepted.pump, accepted.nozzle, accepted.code) == ("status", 2, 3, 13)
    assert nozzle(sim, 2, 3)["price_per_litre"] == 987654
    assert nozzle(sim, 2, 2)["price_per_litre"] != 987654

    vak_master.price(1, 2, 3)
    price = vak_master.poll(1)
    assert (price.kind, price.pump, price.nozzle, price.price) == ("price", 2, 3, 987654)


def test_a_preset_is_accepted(sim, vak_master):
    vak_master.set_preset(1, 2, 123456)
    accepted = vak_master.poll(1)
    assert (accepted.kind, accepted.pump, accepted.code) == ("status", 2, 5)
    assert sim.pump(1, 2)["preset_ml"] == 123456


def test_a_totalizer_set_on_a_mechanical_pump_and_read_back(vak_simulator, vak_master):
    vak_simulator.switch(2, model="mecanica", mode="software")
    vak_simulator.advance(1000)
    vak_master.poll_all(2)
    vak_master.set_totalizer(2, 1, 1234567)
    assert vak_master.poll(2).code == 24                       # command accepted
    assert vak_simulator.pump(2, 1)["nozzles"][0]["totalizer_ml"] == 12345670
    vak_master.totalizer(2, 1, 1)
    reply = vak_master.poll(2)
    assert (reply.kind, reply.module, reply.pump, reply.nozzle, reply.totalizer) == ("totalizer", 2, 1, 1, 1234567)


# (what the master asks, the reports the following polls carry)
REPORTS = [
    ("status_of_pump_3", lambda m: m.status(1, 3), [("status", 3, 12)]),
    ("status_of_every_pump", lambda m: m.status(1), [("status", p, 12) for p in (1, 2, 3, 4)]),
    ("configuration", lambda m: m.configuration(1), [("config", None, 17)]),
    ("model", lambda m: m.model(1), [("model", None, 20)]),
    ("command_accepted", lambda m: m.command_accepted(1), [("status", 1, 24)]),
    ("volume_of_an_idle_pump", lambda m: m.volume(1, 4), [("volume", 4, 16)]),
    ("block_twice_unblocks", lambda m: (m.block(1, 2), m.block(1, 2)), [("status", 2, 9)]),
    ("unblock_toggles_as_block", lambda m: (m.block(1, 2), m.unblock(1, 2)), [("status", 2, 9)]),
]


@pytest.mark.parametrize("ask, expected", [r[1:] for r in REPORTS], ids=[r[0] for r in REPORTS])
def test_commands_are_answered_by_the_next_polls(sim, vak_master, ask, expected):
    assert ask(vak_master) in (None, (None, None))
    assert [(r.kind, r.pump, r.code) for r in vak_master.poll_all(1)] == expected


def test_the_configuration_and_model_reports_carry_the_module(sim, vak_master):
    vak_master.configuration(1)
    config = vak_master.poll(1)
    vak_master.model(1)
    model = vak_master.poll(1)
    assert (config.pump_count, config.mode, config.model) == (4, "software", "gilbarco")
    assert model.model == "gilbarco"


def test_a_blocked_pump_reports_8_on_the_main_tick(sim, vak_master):
    vak_master.block(1, 2)
    sim.advance(1000)
    assert [(r.pump, r.code) for r in vak_master.poll_all(1)] == [(2, 8)]
    assert sim.pump(1, 2)["phase"] == "blocked"


def test_configure_is_answered_at_once_and_changes_the_module(sim, vak_master):
    reply = vak_master.configure(1, 2, "card", "wayne")
    assert (reply.kind, reply.module) == ("ack", 1)
    module = sim.module(1)
    assert (module["pump_count"], module["mode"], module["model"]) == (2, "card", "wayne")


def test_acknowledge_is_answered_at_once(sim, vak_master):
    assert vak_master.acknowledge(1, 3).kind == "ack"
    assert vak_master.poll(1).kind == "none"


def test_a_reply_read_is_the_reply_sent(sim, vak_master):
    since = sim.traffic()["next"]
    vak_master.status(1, 2)
    reply = vak_master.poll(1)
    sent = [f for f in sim.traffic(since=since, module=1)["frames"] if f["dir"] == "tx"]
    assert [bytes.fromhex(f["hex"]) for f in sent] == [reply.raw]


def test_errors_and_silence_on_the_line(sim, vak_master):
    vak_master.timeout = 0.2
    assert vak_master.exchange(b"\x021001\xf0E2").kind == "error"       # first LRC digit wrong
    assert vak_master.exchange(b"\x021001\xf0F3").error == "Erro LRC2"
    with pytest.raises(NoReply):
        vak_master.poll(2)                                               # switched off
    sim.faults(1, seed=7, bad_lrc=1)
    struck = vak_master.poll(1)
    assert (struck.kind, struck.module) == ("bad", 1) and struck.error.startswith("wrong LRC")
    sim.clear_faults(1)
    assert vak_master.poll(1).kind == "none"


def test_poll_until_reads_past_other_reports(sim, vak_master):
    vak_master.status(1)
    assert vak_master.poll_until(1, lambda r: r.pump == 3, timeout=2).code == 12
    assert vak_master.poll(1).pump == 4


def test_poll_until_gives_up_saying_what_it_saw(sim, vak_master):
    vak_master.timeout = 0.1
    with pytest.raises(TimeoutError, match="silence"):
        vak_master.poll_until(2, "status", timeout=0.3)
    with pytest.raises(TimeoutError, match="none"):
        vak_master.poll_until(1, "sale", timeout=0.3)


@pytest.mark.vak_simulator(modules=1)
def test_poll_until_on_the_real_clock(vak_simulator, vak_master):
    vak_simulator.switch(1, mode="software")
    vak_simulator.lift(1, 1, 1)
    assert vak_master.poll_until(1, 3, timeout=5).pump == 1           # awaiting authorisation
    vak_master.authorise(1, 1, 1)
    assert vak_master.poll_until(1, 6, timeout=5).pump == 1           # dispensing
