"""The package installed as users get it, by pip without PyPI and by the
build's install rules for Debian's Python: importable from there alone, with
the metadata and the entry point by which pytest loads the plugin itself."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vaksim

CLIENT = Path(__file__).resolve().parents[1]
TREE = CLIENT.parents[1]
EXAMPLE = TREE / "examples" / "python" / "test_fill.py"


def pip_install(tmp_path):
    # From a copy: a build writes its build/ and egg-info beside the sources.
    source = tmp_path / "source"
    shutil.copytree(CLIENT, source, ignore=shutil.ignore_patterns("tests", "__pycache__", "build", "*.egg-info"))
    site = tmp_path / "site"
    subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps",
                    "--disable-pip-version-check", "--quiet", "--target", str(site), str(source)],
                   check=True)
    return site


def cmake_install(tmp_path):
    build = os.environ.get("VAKSIM_BUILD_DIR")
    if not build:
        pytest.skip("VAKSIM_BUILD_DIR names no build folder")
    cmake = os.environ.get("VAKSIM_CMAKE", "cmake")
    prefix = tmp_path / "usr"
    subprocess.run([cmake, "--install", build, "--component", "headless", "--prefix", str(prefix)],
                   check=True, stdout=subprocess.DEVNULL)
    return prefix / "lib" / "python3" / "dist-packages"


def installed_python(site, code):
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTEST_DISABLE_PLUGIN_AUTOLOAD")}
    environment["PYTHONPATH"] = str(site)
    return subprocess.run([sys.executable, *code], env=environment, cwd=site.parent, capture_output=True, text=True)


@pytest.mark.parametrize("install", [pip_install, cmake_install], ids=["pip", "cmake"])
def test_the_installed_package_and_its_plugin(tmp_path, install):
    site = install(tmp_path)
    shown = installed_python(site, ["-c", """if True:
        import json, importlib.metadata as m, vaksim
        d = m.distribution("vaksim")
        print(json.dumps({"file": vaksim.__file__, "version": d.version,
                          "entry_points": sorted((e.group, e.name, e.value) for e in d.entry_points)}))
    """])
    assert shown.returncode == 0, shown.stderr
    found = json.loads(shown.stdout)
    assert found["file"] == str(site / "vaksim" / "__init__.py")
    assert found["version"] == vaksim.__version__
    assert found["entry_points"] == [["pytest11", "vaksim.pytest_plugin", "vaksim.pytest_plugin"]]

    # Nothing names the plugin: pytest loads it by its entry point.
    run = installed_python(site, ["-m", "pytest", "-p", "no:cacheprovider", "-q", str(EXAMPLE)])
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout
