"""One fill as a station master sees it: the operator's side through the
control API, the master's over UDP, time on the manual clock.

    pytest examples/python/test_fill.py       # with vaksim installed
"""
import datetime

import pytest


@pytest.mark.vak_simulator(modules=1, manual_clock=True, clock_start="2026-12-15T10:00:00")
def test_a_fill_becomes_a_sale_the_master_reads(vak_simulator, vak_master):
    sim, master = vak_simulator, vak_master
    sim.switch(1, mode="software")
    sim.advance(1000)                                  # the first main tick: every pump idle
    assert [r.code for r in master.poll_all(1)] == [12, 12, 12, 12]

    sim.lift(1, 1, 1)
    sim.advance(1000)
    assert master.poll(1).code == 3                    # awaiting the master's authorisation
    master.authorise(1, 1, 1)
    assert master.poll(1).code == 4                    # authorised
    sim.advance(3000)
    assert master.poll(1).code == 6                    # dispensing
    sim.hang_up(1, 1, 1)
    sim.advance(1000)                                  # the sale is posted on the next main tick

    sale = master.poll(1)
    assert (sale.kind, sale.pump, sale.nozzle) == ("sale", 1, 1)
    assert sale.volume_ml == 2562                      # 21 pump ticks of 122 ml
    assert (sale.start_totalizer, sale.end_totalizer) == (0, 256)   # hundredths of a litre
    assert sale.price == sim.pump(1, 1)["nozzles"][0]["price_per_litre"]
    assert sale.time == datetime.datetime(2026, 12, 15, 10, 0, 6)
    assert master.poll(1, ack=True).kind == "ack"
    assert master.poll(1).kind == "none"
