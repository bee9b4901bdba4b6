"""scripts/name-log-levels: numbered levels of log_write calls become kLogError, kLogWarning
and kLogInfo, and nothing else of a file changes, texts and comments included (a small tree
in a temporary folder)."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "name-log-levels"

# What must stay as it is: levels held in variables, other numbers, other functions' calls.
UNTOUCHED = (
    b'  log_write(level, "A::F, as given");\n'
    b'  log_write(3, "A::F, a debug line");\n'
    b'  log_write(-1, "A::F, below the errors");\n'
    b'  my_log_write(0, "not ours");\n'
    b'  log_write(10, "ten");\n'
    b'}\n'
)
BEFORE = (
    b'#include "quillet/quillet.h"\r\n'
    b'void F(int level) {\r\n'
    b'  log_write(0, "A::F, failed: %d\\n", 1);\r\n'
    b'  log_write( 1 , "A::F, odd");\r\n'
    b'  ::log_write(2,\r\n'
    b'            "A::F, enter");\r\n'
    b'  log_write(\n      2, "A::F, %s", "log_write(0, in a text");\n'
) + UNTOUCHED
AFTER = (
    b'#include "quillet/quillet.h"\r\n'
    b'void F(int level) {\r\n'
    b'  log_write(kLogError, "A::F, failed: %d\\n", 1);\r\n'
    b'  log_write( kLogWarning , "A::F, odd");\r\n'
    b'  ::log_write(kLogInfo,\r\n'
    b'            "A::F, enter");\r\n'
    b'  log_write(\n      kLogInfo, "A::F, %s", "log_write(0, in a text");\n'
) + UNTOUCHED


def run(*args):
    return subprocess.run([sys.executable, str(SCRIPT), *map(str, args)], capture_output=True, text=True)


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "src" / "core").mkdir(parents=True)
    (tmp_path / "src" / "core" / "A.cpp").write_bytes(BEFORE)
    (tmp_path / "src" / "core" / "A.h").write_bytes(b"// log_write(0, ...) in a comment of a header\n")
    (tmp_path / "src" / "notes.txt").write_bytes(BEFORE)  # not a source file
    return tmp_path


def test_the_levels_are_named_and_every_other_byte_stays(tree):
    r = run(tree / "src")
    assert r.returncode == 0, r.stdout + r.stderr
    assert (tree / "src" / "core" / "A.cpp").read_bytes() == AFTER
    assert (tree / "src" / "core" / "A.h").read_bytes() == b"// log_write(0, ...) in a comment of a header\n"
    assert (tree / "src" / "notes.txt").read_bytes() == BEFORE
    assert "named the level of 4 call(s)" in r.stdout


def test_a_second_run_changes_nothing(tree):
    assert run(tree / "src").returncode == 0
    r = run(tree / "src")
    assert r.returncode == 0 and "named the level of 0 call(s)" in r.stdout
    assert (tree / "src" / "core" / "A.cpp").read_bytes() == AFTER


def test_check_lists_the_calls_and_changes_nothing(tree):
    r = run("--check", tree / "src" / "core" / "A.cpp")
    assert r.returncode == 1
    assert f"{tree / 'src' / 'core' / 'A.cpp'}:3: log_write(0, ...) -> kLogError" in r.stdout
    assert f"{tree / 'src' / 'core' / 'A.cpp'}:7: log_write(2, ...) -> kLogInfo" in r.stdout
    assert (tree / "src" / "core" / "A.cpp").read_bytes() == BEFORE


@pytest.mark.parametrize("args", [["--all"], ["no/such/folder"]])
def test_what_it_cannot_follow_is_refused(tree, args):
    r = run(*args)
    assert r.returncode == 2
    assert (tree / "src" / "core" / "A.cpp").read_bytes() == BEFORE
