#!/usr/bin/env python3
"""A small station master refereed by the simulator: it polls two modules,
authorises every lift, reads and acknowledges each sale and books it; at
the end it posts its books to the simulator and fails its run when the
verdict fails, printing the JUnit report.

    referee_master.py                  # a clean run: the verdict passes
    referee_master.py --forget 3       # books every sale but the third
    referee_master.py --forget 3 --expect-failure
                                       # passes only when the verdict fails,
                                       # naming that very sale

The simulator is found as vaksim finds it (VAKSIM_PROGRAM, PATH, build/).
"""
import argparse
import sys
import xml.etree.ElementTree as ElementTree

import vaksim

FILLS = [  # (module, pump, nozzle, seconds of fuel)
    (1, 1, 1, 3), (1, 2, 3, 5), (2, 1, 2, 2), (2, 4, 1, 4), (1, 1, 2, 1), (2, 1, 2, 6),
]
AWAITING_AUTHORISATION = 3


def amount_text(volume_ml, price):
    """The sale's amount, exact: millilitres times thousandths per litre are millionths."""
    millionths = volume_ml * price
    return "%d.%06d" % divmod(millionths, 1_000_000)


class Master:
    def __init__(self, sim):
        self.sim = sim
        self.udp = sim.master()
        self.books = []

    def serve(self, module):
        """Polls `module` until it has nothing to say, as a master does,
        acknowledging each sale in the poll after it."""
        ack = False
        for _ in range(64):
            reply = self.udp.poll(module, ack=ack)
            ack = False
            if reply.kind == "none":
                return
            if reply.kind == "status" and reply.code == AWAITING_AUTHORISATION:
                self.udp.authorise(module, reply.pump, reply.nozzle)
            elif reply.kind == "sale":
                ack = True
                self.books.append({
                    "module": module, "pump": reply.pump, "nozzle": reply.nozzle,
                    "volume_ml": reply.volume_ml, "amount": amount_text(reply.volume_ml, reply.price),
                    "sequence": reply.sequence, "time": reply.time.isoformat(timespec="seconds"),
                })
        raise RuntimeError("module %d never ran out of reports" % module)

    def second(self, seconds=1):
        for _ in range(seconds):
            self.sim.advance(1000)
            for module in (1, 2):
                self.serve(module)


def run(forget):
    options = ["--expect", "max_poll_gap_ms=2000", "--expect", "max_sale_read_ms=1000"]
    with vaksim.Simulator(modules=2, manual_clock=True, clock_start="2026-12-15T10:00:00",
                          options=options) as sim:
        master = Master(sim)
        sim.switch(1, mode="software")
        sim.switch(2, mode="software", model="wayne")
        master.second()
        for module, pump, nozzle, seconds in FILLS:
            sim.lift(module, pump, nozzle)
            master.second(3)  # asked, authorised, started
            master.second(seconds)
            sim.hang_up(module, pump, nozzle)
            master.second(2)  # the sale is posted, read and acknowledged
        books = [entry for k, entry in enumerate(master.books, 1) if k != forget]
        sim.reconcile(books)
        report = sim.report("junit")
        verdict = sim.report()
    return report, verdict, master.books


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forget", type=int, default=0, help="the sale (1, 2, ...) not to book")
    parser.add_argument("--expect-failure", action="store_true")
    args = parser.parse_args()
    report, verdict, books = run(args.forget)
    print(report if isinstance(report, str) else report.decode())
    if len(books) != len(FILLS):
        print("the master read %d sales of %d fills" % (len(books), len(FILLS)))
        return 1
    if not args.expect_failure:
        return 0 if verdict["passed"] else 1
    # The verdict must fail on the reconciliation alone, naming the sale forgotten.
    forgotten = books[args.forget - 1]
    failed = [c for c in verdict["checks"] if c["result"] == "failed"]
    names = [c["name"] for c in failed]
    wanted = "module %d, pump %d, nozzle %d, %d ml" % (
        forgotten["module"], forgotten["pump"], forgotten["nozzle"], forgotten["volume_ml"])
    details = failed[0]["details"] if failed else []
    ok = (names == ["reconciliation clean"] and len(details) == 1 and details[0].startswith("missing: sale ")
          and wanted in details[0])
    # The JUnit report says the same to a CI server.
    suite = ElementTree.fromstring(report)
    ok = ok and suite.get("failures") == "1"
    print("the verdict names the forgotten sale: %s" % ("yes" if ok else "NO"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
