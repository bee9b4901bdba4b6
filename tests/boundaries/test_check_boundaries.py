"""scripts/check-boundaries: the repository keeps its folder rules, and each kind of breach is
caught (a small tree per case, so the check cannot pass by finding nothing)."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-boundaries"


def run(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True)


def test_the_repository_keeps_its_folder_rules():
    r = run(ROOT)
    assert r.returncode == 0, r.stdout + r.stderr


HANDLER = '#include "core/Live.h"\nint CLive::Thing(int x) {\n  return x;\n}\n'

BREACHES = [
    # (file, text, what the report says)
    ("src/core/Live.cpp", "#include <unistd.h>\n", "OS header <unistd.h>"),
    ("src/desktop/Files.cpp", "#include <sys/stat.h>\n", "OS header <sys/stat.h>"),
    ("src/pen/Loader.cpp", "#include <dlfcn.h>\n", "OS header <dlfcn.h>"),
    ("src/desktop/Clip.cpp", "#include <gtk/gtk.h>\n", "OS header <gtk/gtk.h>"),
    ("src/desktop/Mic.cpp", "#include <pulse/simple.h>\n", "OS header <pulse/simple.h>"),
    ("src/core/Main.cpp", "#include <windows.h>\n", "OS header <windows.h>"),
    ("src/platform/Ini.h", "#include <fcntl.h>\n", "OS header <fcntl.h>"),
    ("lib/vantor/src/Server.cpp", "#include <sys/socket.h>\n", "OS header <sys/socket.h>"),
    ("lib/robotpen/src/RobotUsbWrapper.cpp", "#include <windows.h>\n", "OS header <windows.h>"),
    ("lib/quillet/src/quillet.cpp", "#include <windows.h>\n", "OS header <windows.h>"),
    ("src/platform/linux/Ini.cpp", '#include "core/Live.h"\n', "the platform layer includes"),
    ("src/core/Wire.h", '#include "pen/VexaPen.h"\n', "core's lower part includes"),
    ("src/policy/PolicyServer.cpp", '#include "core/Send.h"\n', "policy/ includes"),
    ("src/pen/VexaPen.h", '#include "core/Live.h"\n', "a header outside core/ includes"),
    ("src/media/Parse.cpp", '#include "core/Live.h"\nint Parse() { return 0; }\n', "defines no member of CLive"),
    ("src/desktop/Thing.cpp", '#include "core/CommandTable.h"\n' + HANDLER[len('#include "core/Live.h"\n'):],
     "defines no member of CLive"),
]


@pytest.mark.parametrize("name,text,report", BREACHES, ids=[b[0] + ":" + b[2] for b in BREACHES])
def test_a_breach_is_reported(tmp_path, name, text, report):
    path = tmp_path / name
    path.parent.mkdir(parents=True)
    path.write_text(text)
    r = run(tmp_path)
    assert r.returncode == 1
    assert name in r.stdout and report in r.stdout, r.stdout


ALLOWED = [
    ("src/platform/linux/Clipboard.cpp", "#include <gtk/gtk.h>\n#include <unistd.h>\n"),
    ("lib/quillet/src/OsFile.cpp", "#include <unistd.h>\n"),
    ("lib/quillet/src/OsFileWin32.cpp", "#include <windows.h>\n#include <io.h>\n"),
    ("lib/vantor/src/SocketWin32.cpp", "#include <winsock2.h>\n"),
    ("lib/robotpen/src/ThisLibraryWin32.cpp", "#include <windows.h>\n"),
    ("src/desktop/Files.cpp", HANDLER),
    ("src/pen/Sink.cpp", '#include "core/Send.h"\n#include "core/Wire.h"\n'),
    ("src/core/Dispatcher.cpp", '#include "core/CommandTable.h"\n#include "pen/VexaPen.h"\n'),
    ("src/desktop/Files.cpp", "#include <cerrno>\n#include <cstdio>\n#include <thread>\n"),
]


@pytest.mark.parametrize("name,text", ALLOWED, ids=[a[0] for a in ALLOWED])
def test_what_the_rules_allow_passes(tmp_path, name, text):
    path = tmp_path / name
    path.parent.mkdir(parents=True)
    path.write_text(text)
    r = run(tmp_path)
    assert r.returncode == 0, r.stdout
