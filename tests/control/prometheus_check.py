"""GET /metrics as Prometheus itself reads it, with Debian's prometheus
package: the windowless simulator runs a little day on the manual clock
(polls, commands, link faults, fills that end in sales and one that does
not), its control API guarded by a token; then

    prometheus_check.py promtool   promtool check metrics on a scrape
    prometheus_check.py scrape     a real Prometheus server on a free port
                                   scrapes it every half second with the
                                   token, and its query API must give the
                                   sales counter the ledger gives

Standard library only; the client package comes from the tree
(PYTHONPATH=clients/python) and the program from VAKSIM_PROGRAM. Exits 77
(skipped) only when the prometheus package is not installed.
"""
import collections
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from vaksim import Simulator, protocol

SKIPPED = 77
TOKEN = "scrape-token-0123456789"
PROMTOOL = "/usr/bin/promtool"
PROMETHEUS = "/usr/bin/prometheus"
# Prometheus 2.42 scrapes a target for the first time about 5.5 s after it
# starts, whatever the interval.
FIRST_SCRAPE_DEADLINE_S = 20.0
SCRAPE_INTERVAL = "500ms"


def fail(message: str) -> None:
    print(f"FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def skip_without(program: str) -> None:
    if not os.access(program, os.X_OK):
        print(f"SKIPPED: {program} is not installed (scripts/install-deps.sh installs the prometheus package)")
        sys.exit(SKIPPED)


def metrics_url(sim: Simulator) -> str:
    url = urllib.parse.urlsplit(sim.control_url)
    return f"http://{url.hostname}:{url.port}/metrics"


def scrape(sim: Simulator, token: str = TOKEN):
    request = urllib.request.Request(metrics_url(sim))
    if token:
        request.add_header("Authorization", f"Bearer {token}")
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.headers.get("Content-Type"), response.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read().decode()


def poll_raw(master, module: int, ack: bool = False) -> bytes:
    """A status poll whose reply may carry injected faults: its bytes, unread."""
    master.send(protocol.request_frame(module, "01", bytes([protocol.ACK]) if ack else b""))
    return master.receive()


def fill(sim: Simulator, master, pump: int, nozzle: int, seconds: int) -> None:
    """A software fill on module 1, authorised by the master, its sale read
    and acknowledged."""
    sim.lift(1, pump, nozzle)
    sim.advance(1000)
    master.poll_all(1)
    master.authorise(1, pump, nozzle)
    master.poll_all(1)
    sim.advance(1000 + seconds * 1000)
    master.poll_all(1)
    sim.hang_up(1, pump, nozzle)
    sim.advance(1000)
    sale = master.poll(1)
    if sale.kind != "sale":
        fail(f"module 1 pump {pump}: a sale was expected, not {sale.kind}")
    master.poll(1, ack=True)


def run_day(sim: Simulator) -> None:
    """Traffic of every kind the metrics count."""
    with sim.master() as master:
        sim.switch(1, mode="software")
        sim.switch(2)
        sim.switch(3)
        sim.advance(1000)
        for module in (1, 2, 3):
            master.poll_all(module)
        master.model(1)
        master.configuration(1)
        master.poll_all(1)
        master.totalizer(1, 1, 1)
        master.price(1, 1, 1)
        master.poll_all(1)
        # Replies of module 2 with a wrong LRC, each sent twice; those of
        # module 3 dropped.
        sim.faults(2, seed=11, bad_lrc=1.0, duplicate=1.0)
        sim.faults(3, seed=11, drop=1.0)
        for _ in range(3):
            poll_raw(master, 2)
            master.receive()  # the copy
            master.send(protocol.request_frame(3, "01"))
        # A frame with a wrong checksum: answered "Erro LRC", not a request.
        master.send(b"\x02" + b"10" + b"01" + b"\xf0" + b"00")
        master.receive()
        fill(sim, master, 1, 1, 2)
        fill(sim, master, 2, 3, 1)
        fill(sim, master, 1, 1, 1)
        # A lift and a hang-up with no fuel: a record, not a sale.
        sim.lift(1, 4, 2)
        sim.hang_up(1, 4, 2)
        sim.advance(1000)
        master.poll_all(1)
        sim.offline(3, True)
        # Polls at known times on the manual clock for the histogram.
        for gap in (20, 200, 2000):
            sim.advance(gap)
            master.poll(1)
    # An API refusal and an unknown path, for their status codes.
    if scrape(sim, token="")[0] != 401:
        fail("GET /metrics without the token was not refused with 401")


def sales_by_nozzle(sim: Simulator) -> dict:
    """What the ledger says: records closed with a sale, by nozzle."""
    counted = collections.Counter()
    for record in sim.request("GET", "/sales")["sales"]:
        if record["state"] != "open" and record["sale_ready_at"] is not None:
            counted[(str(record["module"]), str(record["pump"]), str(record["nozzle"]))] += 1
    return dict(counted)


def check_promtool(sim: Simulator) -> None:
    status, content_type, text = scrape(sim)
    if status != 200:
        fail(f"GET /metrics answered {status}: {text}")
    if not content_type.startswith("text/plain; version=0.0.4"):
        fail(f"GET /metrics has the content type {content_type!r}")
    checked = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True,
                             timeout=30)
    if checked.returncode != 0 or checked.stdout.strip() or checked.stderr.strip():
        fail(f"promtool check metrics exited {checked.returncode}:\n{checked.stdout}{checked.stderr}\n"
             f"on:\n{text}")
    # Every family the endpoint promises, with samples.
    for family in ("vak_polls_received_total", "vak_requests_total", "vak_poll_interval_seconds_bucket",
                   "vak_replies_total", "vak_faults_injected_total", "vak_sales_total",
                   "vak_dispensed_litres_total", "vak_module_switched_on", "vak_module_offline",
                   "vak_api_requests_total"):
        if not re.search(rf"^{family}{{", text, re.MULTILINE):
            fail(f"no sample of {family} in:\n{text}")
    print(f"promtool check metrics: OK ({len(text.splitlines())} lines)")


def die_with_parent() -> None:
    """In the child: SIGTERM when this script dies, however it dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class PrometheusServer:
    """Debian's prometheus on a free port of 127.0.0.1, with a folder of its
    own for its configuration, token file and data."""

    def __init__(self, target: str, token: str):
        self.folder = tempfile.mkdtemp(prefix="vak-prometheus-")
        token_file = os.path.join(self.folder, "token")
        descriptor = os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(token + "\n")
        config = os.path.join(self.folder, "prometheus.yml")
        with open(config, "w") as f:
            f.write(f"""global:
  scrape_interval: {SCRAPE_INTERVAL}
  scrape_timeout: {SCRAPE_INTERVAL}
scrape_configs:
  - job_name: vak
    metrics_path: /metrics
    authorization:
      type: Bearer
      credentials_file: {token_file}
    static_configs:
      - targets: ["{target}"]
""")
        self.log_path = os.path.join(self.folder, "prometheus.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            [PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={os.path.join(self.folder, 'data')}",
             "--web.listen-address=127.0.0.1:0", "--log.level=info"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT, cwd=self.folder,
            preexec_fn=die_with_parent)
        self.port = None

    def log_text(self) -> str:
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_ready(self, deadline: float) -> None:
        """Until it listens (its port is in the log) and says it is ready:
        before that its API answers 503."""
        pattern = re.compile(r'msg="Listening on" address=127\.0\.0\.1:(\d+)')
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                fail(f"prometheus ended at start with {self.process.returncode}:\n{self.log_text()}")
            if self.port is None:
                found = pattern.search(self.log_text())
                if found:
                    self.port = int(found.group(1))
            if self.port is not None:
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=5) as response:
                        if response.status == 200:
                            return
                except (urllib.error.URLError, ConnectionError):
                    pass
            time.sleep(0.05)
        fail(f"prometheus was not ready in time:\n{self.log_text()}")

    def api(self, path: str, **query) -> dict:
        url = f"http://127.0.0.1:{self.port}/api/v1/{path}"
        if query:
            url += "?" + urllib.parse.urlencode(query)
        with urllib.request.urlopen(url, timeout=5) as response:
            return json.load(response)

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def check_scrape(sim: Simulator) -> None:
    target = urllib.parse.urlsplit(sim.control_url).netloc
    try:
        server = PrometheusServer(target, TOKEN)
    except OSError as e:
        print(f"SKIPPED: {PROMETHEUS} cannot be run: {e}")
        sys.exit(SKIPPED)
    try:
        deadline = time.monotonic() + FIRST_SCRAPE_DEADLINE_S
        server.wait_ready(deadline)
        expected = sales_by_nozzle(sim)
        if sum(expected.values()) != 3:
            fail(f"the ledger has {expected}, three sales were made")
        seen = None
        while time.monotonic() < deadline:
            result = server.api("query", query="vak_sales_total")["data"]["result"]
            seen = {(r["metric"]["module"], r["metric"]["pump"], r["metric"]["nozzle"]): int(r["value"][1])
                    for r in result}
            if seen == expected:
                break
            time.sleep(0.2)
        else:
            targets = server.api("targets")["data"]["activeTargets"]
            fail(f"Prometheus has vak_sales_total {seen}, the ledger {expected}; targets: {targets}\n"
                 f"{server.log_text()}")
        total = server.api("query", query='sum(vak_sales_total{job="vak"})')["data"]["result"]
        up = server.api("query", query='up{job="vak"}')["data"]["result"]
        if int(total[0]["value"][1]) != 3 or up[0]["value"][1] != "1":
            fail(f"sum(vak_sales_total) {total}, up {up}")
        print(f"Prometheus on 127.0.0.1:{server.port} scraped vak_sales_total {seen}, as the ledger counts")
    finally:
        server.close()


def main() -> None:
    if len(sys.argv) != 2 or sys.argv[1] not in ("promtool", "scrape"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    skip_without(PROMTOOL if sys.argv[1] == "promtool" else PROMETHEUS)
    with Simulator(modules=4, manual_clock=True, clock_start="2026-12-15T10:00:00", token=TOKEN) as sim:
        run_day(sim)
        if sys.argv[1] == "promtool":
            check_promtool(sim)
        else:
            check_scrape(sim)


if __name__ == "__main__":
    main()
