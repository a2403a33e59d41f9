"""A client of the pump-interface module simulator for test suites: start a
windowless simulator (`Simulator`), drive it through its control API, and
play the station's master over UDP (`Master`). The pytest plugin
(`vaksim.pytest_plugin`) gives the `vak_simulator` and `vak_master`
fixtures."""

from .master import Master, NoReply
from .protocol import NO_TAG, Reply, parse_reply, request_frame
from .simulator import ApiError, EventStream, Simulator, SimulatorError, StartError, find_program

__version__ = "1.0.0"

__all__ = [
    "ApiError", "EventStream", "Master", "NO_TAG", "NoReply", "Reply", "Simulator", "SimulatorError",
    "StartError", "find_program", "parse_reply", "request_frame",
]
