"""The pytest plugin as a user's test suite meets it: the marker, the
fixtures, and a shutdown that fails reported against the test."""

import tempfile

import pytest


@pytest.fixture
def suite(pytester, monkeypatch):
    """Runs a user's test file with the plugin loaded as an installed one is;
    the simulators' folders made in pytester's folder."""
    monkeypatch.setenv("PYTEST_DISABLE_PLUGIN_AUTOLOAD", "1")
    folders = pytester.mkdir("folders")
    monkeypatch.setattr(tempfile, "tempdir", str(folders))

    def run(source, *args):
        pytester.makepyfile(source)
        return pytester.runpytest("-p", "vaksim.pytest_plugin", "--strict-markers", "-p", "no:cacheprovider", *args)
    return run


def test_the_marker_sets_the_simulator_and_the_master_polls_it(suite):
    result = suite("""
        import pytest

        @pytest.mark.vak_simulator(modules=3, manual_clock=True, clock_start="2026-12-15T10:00:00")
        def test_marked(vak_simulator, vak_master):
            station = vak_simulator.station()
            assert station["module_count"] == 3
            assert station["clock"] == {"manual": True, "now": "2026-12-15T10:00:00.000"}
            assert vak_master.port == vak_simulator.master_port
            vak_simulator.switch(3, mode="software")
            vak_simulator.advance(1000)
            assert vak_master.poll(3).code == 12

        def test_unmarked(vak_simulator):
            assert vak_simulator.station()["module_count"] == 16
            assert vak_simulator.clock()["manual"] is False
    """)
    result.assert_outcomes(passed=2)


def test_a_failed_shutdown_fails_the_test_at_teardown(suite):
    result = suite("""
        import os, signal

        def test_killed(vak_simulator):
            os.kill(vak_simulator.pid, signal.SIGKILL)
    """)
    result.assert_outcomes(passed=1, errors=1)
    result.stdout.fnmatch_lines(["*SimulatorError: the simulator ended with exit code -9*"])


def test_the_marker_takes_keywords_only(suite):
    result = suite("""
        import pytest

        @pytest.mark.vak_simulator(2)
        def test_positional(vak_simulator):
            pass
    """)
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*takes keywords only*"])


def test_the_program_option_reaches_the_fixtures(suite, tmp_path):
    result = suite("""
        def test_started(vak_simulator):
            pass
    """, "--vak-program", str(tmp_path / "no-such-program"))
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines([f"*{tmp_path / 'no-such-program'} is not an executable program*"])
