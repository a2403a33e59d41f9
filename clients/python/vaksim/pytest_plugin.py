"""pytest fixtures for tests of a station master against the simulator.

    @pytest.mark.vak_simulator(modules=2, manual_clock=True)
    def test_fill(vak_simulator, vak_master):
        vak_simulator.switch(1, mode="software")
        ...

`vak_simulator` is a started `vaksim.Simulator`, its parameters taken from
the test's `vak_simulator` marker; it is shut down after the test, and a
shutdown that does not end with exit code 0 fails the test. `vak_master` is
a `vaksim.Master` on its port. `vak_start_simulator(**parameters)` starts
more simulators in the same test, each on its own ports and folder. The
program is `--vak-program`, else found as `vaksim.find_program` finds it.
"""

from __future__ import annotations

from typing import List

import pytest

from .master import Master
from .simulator import Simulator

_MARKER = ("vak_simulator(modules=16, manual_clock=False, clock_start=None, token=None, options=(), "
           "program=None): how the vak_simulator fixture starts the simulator")


def pytest_addoption(parser):
    group = parser.getgroup("vaksim", "pump-interface module simulator")
    group.addoption("--vak-program", default=None, metavar="PATH",
                    help="the windowless simulator the fixtures start (default: $VAKSIM_PROGRAM, "
                         "then SimuladorBombasQuendo-headless on PATH, then build/)")


def pytest_configure(config):
    config.addinivalue_line("markers", _MARKER)


@pytest.fixture
def vak_start_simulator(request):
    """A function that starts a simulator, `vaksim.Simulator`'s parameters
    by keyword; every one it started is shut down after the test."""
    started: List[Simulator] = []
    program = request.config.getoption("--vak-program")

    def start(**parameters) -> Simulator:
        parameters.setdefault("program", program)
        simulator = Simulator(**parameters)
        started.append(simulator)
        return simulator

    yield start
    failures = []
    for simulator in reversed(started):
        try:
            simulator.close()
        except Exception as e:  # every simulator is shut down, whatever the first did
            failures.append(e)
    if failures:
        raise failures[0]


@pytest.fixture
def vak_simulator(request, vak_start_simulator) -> Simulator:
    """A simulator started with the parameters of the test's
    `@pytest.mark.vak_simulator(...)` (keywords of `vaksim.Simulator`)."""
    marker = request.node.get_closest_marker("vak_simulator")
    parameters = {}
    if marker is not None:
        if marker.args:
            raise TypeError("@pytest.mark.vak_simulator takes keywords only, e.g. modules=2")
        parameters = dict(marker.kwargs)
    return vak_start_simulator(**parameters)


@pytest.fixture
def vak_master(vak_simulator) -> Master:
    """A UDP master on the `vak_simulator`'s port."""
    with vak_simulator.master() as master:
        yield master
