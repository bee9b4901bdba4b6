"""Wine for the e2e suite on Windows: the service runs as quintar.exe in a Wine prefix of the
test run's own, one per group of services that must share a machine (the stop event, the
clipboard, the desktop), made from the build folder's template prefix (scripts/wine-env).

A prefix here is a copy of the template in which the modules (DLLs, programs, code page
tables) are hard links and every other file a copy of its own: Wine reads the modules only,
and the copy then costs a few megabytes and a fraction of a second instead of 1.3 GB. Each
has a persistent wineserver, started with Wine's own processes before any test program, so
that none of them inherits a test's files; all are ended when the test run ends.
"""
from __future__ import annotations

import atexit
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

# Files of the template that Wine only reads: shared by hard links.
_MODULE_SUFFIXES = {".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".vxd", ".tlb", ".ds", ".ax",
                    ".com", ".nls", ".mod", ".icm", ".msstyles"}

# What every Wine command of the suite runs with: no debug channels, and no debugger, so a
# crash ends the program with a non-zero status instead of a winedbg that reports 0.
BASE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winedbg.exe=d"}


def dos_path(path: Path | str) -> str:
    """A Linux path as Wine's programs see it: on drive Z:, with backslashes."""
    return "Z:" + str(path).replace("/", "\\")


def _link_copy(source: Path, target: Path) -> None:
    for folder, dirs, files in os.walk(source):
        here = Path(folder)
        there = target / here.relative_to(source)
        there.mkdir(exist_ok=True)
        for name in list(dirs):
            if (here / name).is_symlink():
                os.symlink(os.readlink(here / name), there / name)
                dirs.remove(name)
        for name in files:
            src, dst = here / name, there / name
            if src.is_symlink():
                os.symlink(os.readlink(src), dst)
            elif src.suffix.lower() in _MODULE_SUFFIXES:
                os.link(src, dst)
            else:
                shutil.copy2(src, dst)


class Prefix:
    """A Wine prefix of its own with a running wineserver. `env` is what a command run in it
    needs besides its own environment; `display` (an X display, or None for none) is the
    desktop its programs share."""

    def __init__(self, template: Path, path: Path, display: str | None):
        self.path = path
        _link_copy(template, self.path)
        self.display = display
        self.services = 0  # services running here (started and not yet stopped by the fixture)
        self.env = dict(BASE_ENV, WINEPREFIX=str(self.path))
        base = self.full_env()
        subprocess.run(["wineserver", "-p"], env=base, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=60)
        # Wine's own processes (services, the desktop) start now, away from the tests' files.
        subprocess.run(["wine", "cmd.exe", "/c", "exit"], env=base, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)

    def full_env(self) -> dict[str, str]:
        env = dict(os.environ, **self.env)
        env.pop("DISPLAY", None)
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def server_pid(self) -> int:
        """The process id of this prefix's wineserver, which holds the sockets of its programs."""
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                if not os.path.basename(os.readlink(entry / "exe")).startswith("wineserver"):
                    continue
                environ = (entry / "environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if f"WINEPREFIX={self.path}".encode() in environ:
                return int(entry.name)
        raise AssertionError(f"no wineserver runs for {self.path}")

    def run(self, *args: str, **kwargs) -> subprocess.CompletedProcess:
        """Runs a Windows program here (`wine` ARGS), its output captured."""
        return subprocess.run(["wine", *args], env=self.full_env(), stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=120, **kwargs)

    def close(self) -> None:
        env = self.full_env()
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.path, ignore_errors=True)


class Machines:
    """The prefixes of this test run, by group and display, made when first asked for and
    all ended when the run ends."""

    def __init__(self, build_dir: Path, wine_env: Path):
        self.build_dir = build_dir
        self.wine_env = wine_env
        self.prefixes: dict[tuple[str, str | None], Prefix] = {}

    def template(self) -> Path:
        template = self.build_dir / "wine" / "template"
        if not (template / ".quintar-ready").exists():
            # The build folder's harness makes it; make test-windows has done so already, and
            # otherwise its --start also starts the unit tests' prefix (until --stop).
            subprocess.run([str(self.wine_env), str(self.build_dir), "--start"], check=True, timeout=600,
                           stdin=subprocess.DEVNULL)
        return template

    def prefix(self, group: str, display: str | None) -> Prefix:
        key = (group, display or None)
        if key not in self.prefixes:
            if not self.prefixes:
                atexit.register(self.close)
            template = self.template()
            # Beside the template, where the harness's --stop also ends a server left behind.
            path = Path(tempfile.mkdtemp(prefix=f"e2e.{group}.", dir=template.parent))
            self.prefixes[key] = Prefix(template, path, display or None)
        return self.prefixes[key]

    def close(self) -> None:
        for prefix in self.prefixes.values():
            prefix.close()
        self.prefixes.clear()
