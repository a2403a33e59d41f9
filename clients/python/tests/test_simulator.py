"""Starting and ending the windowless program, and its control API through
the client: free ports and folders of its own, refusals as ApiError, the
token, the event feed, and every way the program can fail to start or to
end with exit code 0."""

import datetime
import http.client
import os
import shutil
import signal
import stat
import tempfile

import pytest

from vaksim import ApiError, NoReply, Simulator, SimulatorError, StartError


@pytest.mark.vak_simulator(modules=2, manual_clock=True)
def test_two_simulators_at_once(vak_simulator, vak_start_simulator):
    first, second = vak_simulator, vak_start_simulator(modules=3, manual_clock=True)
    assert first.master_port != second.master_port
    assert first.control_url != second.control_url
    assert first.workdir != second.workdir
    for sim in (first, second):
        assert (sim.workdir / "SimuladorBombasQuendo.lock").exists()
    assert (first.station()["module_count"], second.station()["module_count"]) == (2, 3)

    first.switch(1, mode="software")
    first.advance(1000)
    # A reply may be slow on a loaded machine; a module switched off never
    # answers, so a short wait tells that.
    with first.master(timeout=5) as a, second.master(timeout=0.2) as b:
        assert a.poll(1).code == 12
        with pytest.raises(NoReply):
            b.poll(1)                     # the second's module 1 is still off
    assert second.module(1)["switched_on"] is False


REFUSALS = [
    ("module_beyond_the_count", lambda s: s.module(3), 404, "unknown module"),
    ("lift_on_a_module_switched_off", lambda s: s.lift(1, 1, 1), 409, "the module is switched off"),
    ("unknown_mode", lambda s: s.switch(1, mode="manual"), 400, '"mode" must be automatic, software or card'),
    ("advance_of_more_than_a_day", lambda s: s.advance(86400001), 400, '"ms" must be from 0 to 86400000'),
    ("method_the_path_does_not_take", lambda s: s.request("DELETE", "/station"), 405, "the path takes GET"),
    ("books_of_a_module_beyond_the_count",
     lambda s: s.reconcile([{"module": 3, "pump": 1, "nozzle": 1, "volume_ml": 1220, "amount": "5.61078"}]),
     400, '"sales[0].module" is 3: the station has 2 modules'),
]


@pytest.mark.vak_simulator(modules=2, manual_clock=True)
@pytest.mark.parametrize("ask, status, message", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_raise_api_error(vak_simulator, ask, status, message):
    with pytest.raises(ApiError) as refused:
        ask(vak_simulator)
    assert (refused.value.status, refused.value.message) == (status, message)


@pytest.mark.vak_simulator(modules=1, manual_clock=True)
def test_a_wait_that_times_out_carries_the_pump(vak_simulator):
    with pytest.raises(ApiError) as refused:
        vak_simulator.wait(1, 1, phase="lifted", timeout_ms=50)
    assert refused.value.status == 408
    assert refused.value.body["pump"]["phase"] == "idle"


@pytest.mark.vak_simulator(modules=1, manual_clock=True, clock_start=datetime.datetime(2026, 12, 31, 23, 59, 59))
def test_the_manual_clock_from_a_datetime(vak_simulator):
    assert vak_simulator.clock() == {"manual": True, "now": "2026-12-31T23:59:59.000"}
    vak_simulator.advance(1500)
    assert vak_simulator.clock()["now"] == "2027-01-01T00:00:00.500"
    vak_simulator.set_clock(datetime.datetime(2027, 2, 1, 8, 0))
    assert vak_simulator.clock()["now"] == "2027-02-01T08:00:00.000"


@pytest.mark.vak_simulator(modules=1, token="s3cret token")
def test_a_token_is_written_privately_and_sent(vak_simulator):
    token_file = vak_simulator.workdir / "control.token"
    assert stat.S_IMODE(token_file.stat().st_mode) == 0o600
    assert vak_simulator.station()["module_count"] == 1
    host, port = vak_simulator.control_url.split("//")[1].split("/")[0].split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=5)
    connection.request("GET", "/api/v1/station")
    assert connection.getresponse().status == 401
    connection.close()


@pytest.mark.vak_simulator(modules=2, token="s3cret token")
def test_metrics_are_read_with_the_token(vak_simulator):
    vak_simulator.switch(2)
    lines = vak_simulator.metrics().splitlines()
    assert 'vak_module_switched_on{module="1"} 0' in lines
    assert 'vak_module_switched_on{module="2"} 1' in lines
    vak_simulator.token = "another"
    with pytest.raises(ApiError) as refused:
        vak_simulator.metrics()
    vak_simulator.token = "s3cret token"
    assert refused.value.status == 401


@pytest.mark.vak_simulator(modules=1, manual_clock=True)
def test_events_from_the_moment_the_stream_opens(vak_simulator):
    vak_simulator.switch(1, mode="software")
    with vak_simulator.events(timeout=5) as events:
        vak_simulator.lift(1, 1, 1)
        pump_events = (e for e in events if e["type"] == "pump")
        first = next(pump_events)
    assert (first["module"], first["pump"], first["phase"]) == (1, 1, "lifted")


# ---- start-up and shutdown

@pytest.fixture
def temp_root(tmp_path, monkeypatch):
    """Where the simulators' folders are made, to see what is left of them."""
    root = tmp_path / "folders"
    root.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(root))
    return root


def fake_program(folder, script):
    path = folder / "fake-simulator"
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(0o755)
    return path


def test_an_option_the_program_refuses(temp_root):
    with pytest.raises(StartError) as refused:
        Simulator(modules=1, options=("--bogus",))
    assert refused.value.returncode == 2
    assert "--bogus" in str(refused.value)
    assert list(temp_root.iterdir()) == []


def test_a_missing_companion_library_says_how_to_install_the_stand_in(tmp_path, temp_root):
    program = fake_program(tmp_path, "echo 'Não localizou o arquivo Quendo.dll' >&2\nexit 3\n")
    (tmp_path / "Quendo.dll").write_bytes(b"MZ")
    with pytest.raises(StartError) as refused:
        Simulator(program=program, modules=1)
    assert refused.value.returncode == 3
    assert f"sudo install -m 0644 {tmp_path / 'Quendo.dll'} /usr/lib/Quendo.dll" in str(refused.value)
    assert list(temp_root.iterdir()) == []


def test_a_program_that_never_serves_is_killed(tmp_path, temp_root):
    pid_file = tmp_path / "pid"
    program = fake_program(tmp_path, f"echo $$ > {pid_file}\nexec sleep 60\n")
    with pytest.raises(StartError, match="did not serve within 0.5 s"):
        Simulator(program=program, modules=1, start_timeout=0.5)
    with pytest.raises(ProcessLookupError):
        os.kill(int(pid_file.read_text()), 0)
    assert list(temp_root.iterdir()) == []


def test_no_program(tmp_path):
    with pytest.raises(StartError, match="not an executable program"):
        Simulator(program=tmp_path / "nothing-here")


def test_an_orderly_end_removes_the_folder(temp_root):
    sim = Simulator(modules=1)
    assert sim.close() == 0
    assert sim.close() == 0                       # closing again does nothing
    assert list(temp_root.iterdir()) == []


def test_a_shutdown_that_cannot_save_fails_and_keeps_the_folder(temp_root):
    sim = Simulator(modules=1)
    (sim.workdir / "DadosBombas.txt.tmp").mkdir()   # the save's temporary file cannot be written
    with pytest.raises(SimulatorError, match="Não foi possível gravar DadosBombas.txt") as failed:
        sim.close()
    assert failed.value.returncode == 4
    assert sim.workdir.exists()


def test_a_program_that_died_fails_its_close(temp_root):
    sim = Simulator(modules=1)
    os.kill(sim.pid, signal.SIGKILL)
    with pytest.raises(SimulatorError, match="exit code -9"):
        sim.close()
    assert sim.returncode == -9


def test_the_context_manager_keeps_the_tests_own_failure_first(temp_root):
    with pytest.raises(ZeroDivisionError) as caught:
        with Simulator(modules=1) as sim:
            os.kill(sim.pid, signal.SIGKILL)
            1 / 0
    assert "exit code -9" in caught.value.__notes__[0]
    shutil.rmtree(sim.workdir)


@pytest.mark.vak_simulator(modules=1, manual_clock=True)
def test_a_recording_plays_back_in_another_simulator(vak_simulator, vak_start_simulator):
    vak_simulator.start_recording("morning.jsonl")
    vak_simulator.switch(1, model="wayne", mode="card")
    vak_simulator.start_capture("morning.pcap")
    assert vak_simulator.recording_status()["running"] is True
    assert vak_simulator.stop_recording()["running"] is False
    assert vak_simulator.stop_capture()["running"] is False

    other = vak_start_simulator(modules=1, manual_clock=True)
    shutil.copy(vak_simulator.workdir / "morning.jsonl", other.workdir / "morning.jsonl")
    other.start_replay("morning.jsonl")
    other.advance(10)
    assert other.replay_status()["finished"] is True
    module = other.module(1)
    assert (module["switched_on"], module["model"], module["mode"]) == (True, "wayne", "card")


@pytest.mark.vak_simulator(modules=2, manual_clock=True)
def test_the_autopilots_customers_are_served_and_stop(vak_simulator):
    for module in (1, 2):
        vak_simulator.switch(module, mode="automatic")
    started = vak_simulator.start_autopilot("busy", seed=3, modules=[2])
    assert (started["running"], started["profile"], started["seed"], started["modules"]) == (True, "busy", 3, [2])
    with pytest.raises(ApiError) as refused:
        vak_simulator.start_autopilot(profile={"base": "quiet"})
    assert refused.value.status == 409
    vak_simulator.advance(3_600_000)
    status = vak_simulator.autopilot()
    assert status["served"] > 0 and status["litres"] > 0
    assert {sale["module"] for sale in vak_simulator.sales()["sales"]} == {2}
    assert vak_simulator.stop_autopilot()["running"] is False
    with pytest.raises(ValueError):
        vak_simulator.start_autopilot()
