"""A windowless simulator started for a test: its own temporary working
folder, free ports, the ready file waited for, one method per control API
request, and an orderly shutdown whose exit code is checked."""

from __future__ import annotations

import datetime
import http.client
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
from pathlib import Path
from typing import Any, Iterator, Optional, Sequence, Union

from .master import Master

PROGRAM_NAME = "SimuladorBombasQuendo-headless"
# The stand-in companion library the program looks for at start-up.
COMPANION_PATHS = ("/usr/lib/Quendo.dll", "/usr/lib32/Quendo.dll")
PACKAGED_COMPANION = "/usr/share/SimuladorBombasQuendo/Quendo.dll"

READY_FILE = "ready.json"
TOKEN_FILE = "control.token"
STDOUT_FILE = "stdout.txt"
STDERR_FILE = "stderr.txt"

Json = Any


class ApiError(Exception):
    """The control API refused a request: `status` is the HTTP status,
    `message` its "error" text, `body` the whole answer (a 408 from `wait`
    carries the pump as it was)."""

    def __init__(self, status: int, message: str, method: str = "", path: str = "", body: Json = None):
        super().__init__(f"{method} {path}: {status} {message}".strip())
        self.status = status
        self.message = message
        self.body = body


class SimulatorError(RuntimeError):
    """The program ended other than by an orderly shutdown with exit code 0."""

    def __init__(self, message: str, returncode: Optional[int] = None, stderr: str = ""):
        super().__init__(message)
        self.returncode = returncode
        self.stderr = stderr


class StartError(SimulatorError):
    """The program could not be started, refused to start, or never became ready."""


def find_program(program: Union[str, os.PathLike, None] = None) -> str:
    """The windowless program: `program` when given; else $VAKSIM_PROGRAM,
    then SimuladorBombasQuendo-headless on PATH, then in build/ of the
    current folder and of the source tree this package sits in."""
    if program is None:
        program = os.environ.get("VAKSIM_PROGRAM") or shutil.which(PROGRAM_NAME)
    if program is None:
        tree = Path(__file__).resolve().parents[3]
        for folder in (Path.cwd() / "build", tree / "build"):
            if os.access(folder / PROGRAM_NAME, os.X_OK):
                program = folder / PROGRAM_NAME
                break
    if program is None:
        raise StartError(f"{PROGRAM_NAME} not found: pass program=, set VAKSIM_PROGRAM, put it on PATH, "
                         "or build it into build/")
    path = Path(program)
    if not (path.is_file() and os.access(path, os.X_OK)):
        raise StartError(f"{path} is not an executable program")
    return str(path.resolve())


def _companion_hint(program: str) -> str:
    beside = Path(program).parent / "Quendo.dll"
    stand_in = next((str(p) for p in (beside, Path(PACKAGED_COMPANION)) if p.is_file()), "build/Quendo.dll")
    return (f"\nThe program needs its companion library at {COMPANION_PATHS[0]} or {COMPANION_PATHS[1]}; "
            f"install the stand-in once with: sudo install -m 0644 {stand_in} {COMPANION_PATHS[0]}")


def _given(options: Sequence[str], name: str) -> bool:
    return any(o == name or o.startswith(name + "=") for o in options)


def _time_text(value: Union[str, datetime.datetime]) -> str:
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    return value


class Simulator:
    """Starts the windowless simulator on free ports in a temporary working
    folder and waits until both its endpoints serve.

    `master_port` is the UDP port for the master, `control_url` the control
    API's address, `workdir` the folder (DadosBombas.txt, the traffic log,
    capture and scenario files named through the API). `options` are further
    command-line options; a `--port`, `--control`, `--workdir` or
    `--log-dir` among them replaces the one chosen here. With `token`, every
    control request must carry it, and this client sends it.
    """

    def __init__(self, program: Union[str, os.PathLike, None] = None, modules: int = 16,
                 manual_clock: bool = False, clock_start: Union[str, datetime.datetime, None] = None,
                 token: Optional[str] = None, options: Sequence[str] = (), *, start_timeout: float = 10.0):
        self.program = find_program(program)
        self.modules = modules
        self.token = token
        self.returncode: Optional[int] = None
        self.master_port: Optional[int] = None
        self.control_url: Optional[str] = None
        self.pid: Optional[int] = None
        self._process: Optional[subprocess.Popen] = None
        self._closed = False
        self.workdir = Path(tempfile.mkdtemp(prefix="vaksim-"))
        try:
            self._start(manual_clock, clock_start, list(options), start_timeout)
        except BaseException:
            self._abandon()
            raise

    # ---- start-up and shutdown

    def _arguments(self, manual_clock: bool, clock_start, options: list) -> list:
        folder = str(self.workdir)
        args = [self.program, "--headless", "--modules", str(self.modules)]
        for name, value in (("--port", "0"), ("--control", "0"), ("--workdir", folder), ("--log-dir", folder)):
            if not _given(options, name):
                args += [name, value]
        args += ["--ready-file", str(self.workdir / READY_FILE)]
        if manual_clock:
            args.append("--manual-clock")
        if clock_start is not None:
            args += ["--clock-start", _time_text(clock_start)]
        if self.token is not None:
            token_file = self.workdir / TOKEN_FILE
            # Private from its creation: the program refuses a token file
            # that group or others may read.
            descriptor = os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(descriptor, "w") as f:
                f.write(self.token + "\n")
            args += ["--control-token-file", str(token_file)]
        return args + options

    def _start(self, manual_clock: bool, clock_start, options: list, timeout: float) -> None:
        args = self._arguments(manual_clock, clock_start, options)
        # Files, not pipes: nothing has to keep reading them while it runs.
        with open(self.workdir / STDOUT_FILE, "wb") as out, open(self.workdir / STDERR_FILE, "wb") as err:
            self._process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                             cwd=self.workdir)
        ready = self.workdir / READY_FILE
        deadline = time.monotonic() + timeout
        while not ready.exists():
            code = self._process.poll()
            if code is not None:
                self.returncode = code
                stderr = self.stderr()
                hint = _companion_hint(self.program) if "Quendo.dll" in stderr else ""
                raise StartError(f"{Path(self.program).name} ended at start-up with exit code {code}: "
                                 f"{stderr.strip()}{hint}", code, stderr)
            if time.monotonic() > deadline:
                raise StartError(f"{Path(self.program).name} did not serve within {timeout} s: "
                                 f"{self.stderr().strip()}", None, self.stderr())
            time.sleep(0.01)
        # Renamed into place whole, so a file that exists is complete.
        endpoints = json.loads(ready.read_text())
        self.pid = endpoints["pid"]
        self.master_port = endpoints["master_port"]
        self.control_url = endpoints["control_url"]

    def _abandon(self) -> None:
        """After a failed start: the program killed, the folder removed."""
        self._closed = True
        if self._process is not None and self._process.poll() is None:
            self._process.kill()
            self._process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def stderr(self) -> str:
        """What the program wrote on standard error so far."""
        try:
            return (self.workdir / STDERR_FILE).read_text(errors="replace")
        except OSError:
            return ""

    def close(self, timeout: float = 30.0) -> int:
        """The orderly shutdown: asked through the API (SIGTERM when the API
        does not answer), waited for, and its exit code checked. Raises
        SimulatorError when the program does not end with 0, and then keeps
        the working folder for a look; otherwise removes it. Closing again
        does nothing."""
        if self._closed:
            return self.returncode
        self._closed = True
        process = self._process
        if process.poll() is None:
            try:
                if self.control_url is None:
                    raise ConnectionError("no control API")
                self.request("POST", "/shutdown", timeout=timeout)
            except (OSError, ApiError, http.client.HTTPException):
                process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                self.returncode = process.returncode
                raise SimulatorError(f"the simulator did not end within {timeout} s of its shutdown and was "
                                     f"killed; its folder is kept: {self.workdir}", process.returncode,
                                     self.stderr()) from None
        self.returncode = process.returncode
        if self.returncode != 0:
            stderr = self.stderr()
            raise SimulatorError(f"the simulator ended with exit code {self.returncode}: {stderr.strip()} "
                                 f"(its folder is kept: {self.workdir})", self.returncode, stderr)
        shutil.rmtree(self.workdir, ignore_errors=True)
        return 0

    def __enter__(self) -> "Simulator":
        return self

    def __exit__(self, exc_type, exc, traceback) -> None:
        if exc is None:
            self.close()
            return
        # The test's own failure comes first; a failed shutdown is told
        # beside it.
        try:
            self.close()
        except SimulatorError as e:
            if hasattr(exc, "add_note"):  # Python 3.11
                exc.add_note(f"and then: {e}")

    def __del__(self) -> None:
        # Forgotten without close(): no process is left behind.
        process = getattr(self, "_process", None)
        if process is not None and not getattr(self, "_closed", True) and process.poll() is None:
            process.kill()

    def master(self, timeout: float = 1.0) -> Master:
        """A UDP master on this simulator's port."""
        return Master(self.master_port, timeout=timeout)

    # ---- the control API

    def request(self, method: str, path: str, body: Json = None, timeout: float = 30.0) -> Json:
        """One control API request, `path` below /api/v1; the JSON answer.
        Every answer other than 2xx raises ApiError."""
        url = urllib.parse.urlsplit(self.control_url)
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)
        try:
            headers = {}
            data = None
            if body is not None:
                data = json.dumps(body).encode()
                headers["Content-Type"] = "application/json"
            if self.token is not None:
                headers["Authorization"] = f"Bearer {self.token}"
            connection.request(method, url.path + path, body=data, headers=headers)
            response = connection.getresponse()
            text = response.read()
        finally:
            connection.close()
        try:
            answer = json.loads(text) if text else None
        except ValueError:
            answer = text.decode(errors="replace")
        if 200 <= response.status < 300:
            return answer
        message = answer.get("error", "") if isinstance(answer, dict) else str(answer or response.reason)
        raise ApiError(response.status, message, method, path, answer)

    def switch(self, module: int, on: bool = True, model: Optional[str] = None, mode: Optional[str] = None) -> Json:
        """The panel's switch; `model` ("gilbarco", "wayne", "mecanica") and
        `mode` ("automatic", "software", "card") as the panel chooses them."""
        body = {"on": on}
        if model is not None:
            body["model"] = model
        if mode is not None:
            body["mode"] = mode
        return self.request("POST", f"/modules/{module}/switch", body)

    def offline(self, module: int, on: bool) -> Json:
        """The panel's "Off-Line" box."""
        return self.request("POST", f"/modules/{module}/offline", {"on": on})

    def fast(self, module: int, on: bool) -> Json:
        """The panel's "Rápido" box."""
        return self.request("POST", f"/modules/{module}/fast", {"on": on})

    def lift(self, module: int, pump: int, nozzle: int) -> Json:
        return self.request("POST", f"/modules/{module}/pumps/{pump}/nozzles/{nozzle}/lift")

    def hang_up(self, module: int, pump: int, nozzle: int) -> Json:
        return self.request("POST", f"/modules/{module}/pumps/{pump}/nozzles/{nozzle}/hang-up")

    def tag(self, module: int, pump: int, kind: str, text: str) -> Json:
        """An "attendant" or "customer" tag read at the pump (card mode)."""
        return self.request("POST", f"/modules/{module}/pumps/{pump}/tag", {"kind": kind, "text": text})

    def defaults(self) -> Json:
        return self.request("POST", "/defaults")

    def faults(self, module: int, **settings) -> Json:
        """Sets the module's link faults (seed, drop, delay, delay_ms,
        bad_lrc, duplicate, truncate, wrong_address, silent_s); without
        settings, the faults it has."""
        if not settings:
            return self.request("GET", f"/modules/{module}/faults")
        return self.request("PUT", f"/modules/{module}/faults", settings)

    def clear_faults(self, module: int) -> Json:
        return self.request("DELETE", f"/modules/{module}/faults")

    def clock(self) -> Json:
        return self.request("GET", "/clock")

    def advance(self, ms: int) -> Json:
        """The manual clock: runs every tick of the next `ms` milliseconds."""
        return self.request("POST", "/clock/advance", {"ms": ms})

    def set_clock(self, time: Union[str, datetime.datetime]) -> Json:
        """The manual clock jumps to `time`; no tick runs."""
        return self.request("POST", "/clock/set", {"time": _time_text(time)})

    def wait(self, module: int, pump: int, phase: Optional[str] = None, report_code: Optional[int] = None,
             timeout_ms: int = 5000) -> Json:
        """The pump once it is in `phase` or holds `report_code` (real time);
        ApiError with status 408 at the timeout."""
        body = {"module": module, "pump": pump, "timeout_ms": timeout_ms}
        if phase is not None:
            body["phase"] = phase
        if report_code is not None:
            body["report_code"] = report_code
        return self.request("POST", "/wait", body, timeout=timeout_ms / 1000 + 30)

    def station(self) -> Json:
        return self.request("GET", "/station")

    def module(self, m: int) -> Json:
        return self.request("GET", f"/modules/{m}")

    def pump(self, m: int, p: int) -> Json:
        return self.request("GET", f"/modules/{m}/pumps/{p}")

    def traffic(self, since: int = 0, module: Optional[int] = None) -> Json:
        """{"next", "frames"}: the datagrams from number `since` on."""
        query = {"since": since}
        if module is not None:
            query["module"] = module
        return self.request("GET", "/traffic?" + urllib.parse.urlencode(query))

    def reconcile(self, sales: Sequence[dict], totalizers: Optional[Sequence[dict]] = None) -> Json:
        """The master's books against the sales ledger: `sales` as booked
        ({"module", "pump", "nozzle", "volume_ml", "amount"} and optionally
        "sequence" and "time"), `totalizers` as read ({"module", "pump",
        "nozzle", "totalizer_ml"}). The answer names what matched, is
        missing, unknown, booked twice or mismatched."""
        body = {"sales": list(sales)}
        if totalizers is not None:
            body["totalizers"] = list(totalizers)
        return self.request("POST", "/reconcile", body)

    def sales(self, since: int = 0, module: Optional[int] = None) -> Json:
        """{"next", "dropped", "sales"}: the sales ledger's records from id
        `since` on; ask again with since=next."""
        query = {"since": since}
        if module is not None:
            query["module"] = module
        return self.request("GET", "/sales?" + urllib.parse.urlencode(query))

    def audit(self) -> Json:
        """The audit of the master since start-up or the last reset."""
        return self.request("GET", "/audit")

    def reset_audit(self) -> Json:
        """Starts a new measuring window for the audit."""
        return self.request("POST", "/audit/reset")

    def report(self, format: str = "json", **expect: int) -> Union[Json, str]:
        """The referee's verdict: a dict, or the JUnit XML text with
        format="junit"; `expect` are thresholds in ms (max_poll_gap_ms,
        max_authorisation_ms, max_sale_read_ms, max_recovery_ms)."""
        return self.request("POST", "/report", {"format": format, "expect": expect})

    def start_autopilot(self, name: Optional[str] = None, profile: Optional[dict] = None, seed: int = 1,
                        modules: Optional[Sequence[int]] = None) -> Json:
        """Customers at the pumps of `modules` (every module when None) from
        now on, as the shipped profile `name` ("quiet", "busy") or the
        profile `profile` (a dict, as the README writes it) says, drawn from
        `seed`: the same seed, the same customers. Their figures."""
        if (name is None) == (profile is None):
            raise ValueError("give a shipped profile's name or a profile, one of them")
        body: dict = {"seed": seed}
        if name is not None:
            body["name"] = name
        else:
            body["profile"] = profile
        if modules is not None:
            body["modules"] = list(modules)
        return self.request("POST", "/autopilot", body)

    def autopilot(self) -> Json:
        """{"running", "arrived", "served", "waiting", "gave_up", "no_fuel",
        "left", "litres", "customers", ...}: how the autopilot's customers fare."""
        return self.request("GET", "/autopilot")

    def stop_autopilot(self) -> Json:
        """No customer arrives any more; those at the pumps finish."""
        return self.request("DELETE", "/autopilot")

    def start_ledger(self, file: str, replace: bool = False) -> Json:
        """Writes each ledger record, as it closes, into `file` of the
        working folder (JSON Lines)."""
        return self.request("POST", "/ledger", {"file": file, "replace": replace})

    def stop_ledger(self) -> Json:
        return self.request("POST", "/ledger", {"stop": True})

    def metrics(self, timeout: float = 30.0) -> str:
        """GET /metrics, outside /api/v1 on the same port and with the same
        token: the counters and gauges in the Prometheus text format.
        ApiError for any answer other than 200."""
        url = urllib.parse.urlsplit(self.control_url)
        connection = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)
        try:
            headers = {} if self.token is None else {"Authorization": f"Bearer {self.token}"}
            connection.request("GET", "/metrics", headers=headers)
            response = connection.getresponse()
            text = response.read().decode(errors="replace")
        finally:
            connection.close()
        if response.status != 200:
            raise ApiError(response.status, text, "GET", "/metrics")
        return text

    def events(self, timeout: Optional[float] = None) -> "EventStream":
        """The event feed from now on, as an iterator of dicts; each read
        waits at most `timeout` seconds (TimeoutError) when given."""
        return EventStream(self, timeout)

    def start_capture(self, file: str, replace: bool = False) -> Json:
        return self.request("POST", "/capture", {"file": file, "replace": replace})

    def stop_capture(self) -> Json:
        return self.request("POST", "/capture", {"stop": True})

    def capture_status(self) -> Json:
        return self.request("GET", "/capture")

    def start_recording(self, file: str, replace: bool = False) -> Json:
        return self.request("POST", "/record", {"file": file, "replace": replace})

    def stop_recording(self) -> Json:
        return self.request("POST", "/record", {"stop": True})

    def recording_status(self) -> Json:
        return self.request("GET", "/record")

    def start_replay(self, file: str) -> Json:
        return self.request("POST", "/replay", {"file": file})

    def stop_replay(self) -> Json:
        return self.request("POST", "/replay", {"stop": True})

    def replay_status(self) -> Json:
        return self.request("GET", "/replay")


class EventStream:
    """The control API's Server-Sent Events, one dict per event. Open from
    its creation: events from then on are kept for it."""

    def __init__(self, simulator: Simulator, timeout: Optional[float]):
        url = urllib.parse.urlsplit(simulator.control_url)
        self._connection = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)
        headers = {"Accept": "text/event-stream"}
        if simulator.token is not None:
            headers["Authorization"] = f"Bearer {simulator.token}"
        try:
            self._connection.request("GET", url.path + "/events", headers=headers)
            self._response = self._connection.getresponse()
        except BaseException:
            self._connection.close()
            raise
        if self._response.status != 200:
            text = self._response.read().decode(errors="replace")
            self._connection.close()
            try:
                message = json.loads(text).get("error", text)
            except ValueError:
                message = text
            raise ApiError(self._response.status, message, "GET", "/events")

    def __iter__(self) -> Iterator[dict]:
        return self

    def __next__(self) -> dict:
        data = []
        while True:
            line = self._response.readline()
            if not line:
                raise StopIteration  # the simulator ended the stream
            line = line.rstrip(b"\r\n")
            if not line:
                if data:
                    return json.loads(b"\n".join(data))
                continue
            name, _, value = line.partition(b":")
            if name == b"data":
                data.append(value[1:] if value.startswith(b" ") else value)

    def close(self) -> None:
        self._connection.close()

    def __enter__(self) -> "EventStream":
        return self

    def __exit__(self, *exc) -> None:
        self.close()
