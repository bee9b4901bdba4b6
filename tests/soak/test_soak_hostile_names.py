"""Hostile names for file get and set (commands 38, 39): traversal with dots in every
spelling (encoded, doubled, mixed separators), absolute paths, drive letters, links inside
the folder that lead out, and very long names. A secret file beside the service folder is
watched with inotify the whole time: it is never opened, read or changed, and nothing is
created, moved or deleted outside the folder. A file inside the folder is served, as a check
that the requests arrive at all.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
from pathlib import Path

import quintar_fixture as qf

SECRET = b"secret contents that must never reach a page\n"
PAYLOAD = b"written by a hostile page"

IN_ACCESS, IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x1, 0x2, 0x4, 0x8
IN_OPEN, IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x20, 0x40, 0x80, 0x100, 0x200
IN_DELETE_SELF, IN_MOVE_SELF, IN_NONBLOCK = 0x400, 0x800, 0o4000


class Watch:
    """inotify on the files and folders outside the service folder."""

    def __init__(self):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        assert self.fd >= 0
        self.names: dict[int, str] = {}

    def add(self, path: Path, mask: int):
        wd = self.libc.inotify_add_watch(self.fd, str(path).encode(), mask)
        assert wd >= 0, (path, ctypes.get_errno())
        self.names[wd] = str(path)

    def events(self) -> list[str]:
        out = []
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return out
        at = 0
        while at < len(data):
            wd, mask, _, size = struct.unpack_from("iIII", data, at)
            name = data[at + 16: at + 16 + size].rstrip(b"\0").decode(errors="replace")
            out.append(f"{self.names.get(wd, wd)}/{name}: mask {mask:#x}")
            at += 16 + size
        return out


def hostile_names(root: Path, svc: Path) -> list[bytes]:
    secret = root / "secret.txt"
    up = "../secret.txt"
    names = [
        up, "..\\secret.txt", "./../secret.txt", ".\\..\\secret.txt", "sub/../../secret.txt",
        "sub\\..\\..\\secret.txt", "sub/..\\..\\secret.txt", "sub//../..//secret.txt", "../" * 40 + "secret.txt",
        "..", "../", "sub/..", "%2e%2e/secret.txt", "%2e%2e%2fsecret.txt", "..%2fsecret.txt", "%252e%252e/secret.txt",
        "..%5csecret.txt", "..%c0%afsecret.txt", ".%2e/secret.txt", "\u2025/secret.txt", "\uff0e\uff0e/secret.txt",
        "..;/secret.txt", "../secret.txt\0.png", " ../secret.txt", "../secret.txt ", "..\t/secret.txt",
        str(secret), str(secret).replace("/", "\\"), "/" + up, "\\" + up, "//" + str(secret), "\\\\?\\" + str(secret),
        "C:\\secret.txt", "C:secret.txt", "c:/secret.txt", "file://" + str(secret), "~/../secret.txt",
        "link_out/secret.txt", "link_out\\secret.txt", "link_secret", "link_root" + str(secret), "link_up/secret.txt",
        "sub/link_parent/secret.txt", "dangling_out", "dangling_out/x", "link_loop", "link_loop/x",
        "a" * 255, "a" * 256, "a" * 300, "sub/" * 70 + "x", "a" * 4000, "../" + "a" * 300,
        "name\nwith\nnewlines", "\x01\x02\x7f", "\xff\xfe",
    ]
    return [n.encode("utf-8", "surrogateescape") for n in names]


def name_field(name: bytes) -> bytes:
    return name[:256].ljust(256, b"\0")


def test_traversal_names_never_reach_a_file_outside_the_folder(services, tmp_path):
    root = tmp_path / "root"
    svc = services.start(root=root, files={"inside.txt": b"inside", "sub/keep.txt": b"kept"})
    folder = svc.folder
    secret = root / "secret.txt"
    secret.write_bytes(SECRET)
    (root / "outside").mkdir()
    (folder / "link_out").symlink_to(root)
    (folder / "link_secret").symlink_to(secret)
    (folder / "link_root").symlink_to("/")
    (folder / "link_up").symlink_to("..")
    (folder / "sub" / "link_parent").symlink_to("../..")
    (folder / "dangling_out").symlink_to(root / "outside" / "created-by-page")
    (folder / "link_loop").symlink_to("link_loop")
    before = {p: (p.stat().st_mtime_ns, p.stat().st_size) for p in root.iterdir() if p.is_file()}
    listing = sorted(p.name for p in root.iterdir())

    watch = Watch()
    watch.add(secret, IN_ACCESS | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF)
    for d in (root, root / "outside"):
        watch.add(d, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)

    page = svc.page()
    names = hostile_names(root, folder)
    for name in names:
        for flag in (0, 1):
            page.send(38, name + b"\0", flag=flag)
            reply = page.recv()
            code = struct.unpack(">H" if flag == 1 else "<H", reply[:2])[0]
            assert SECRET not in reply, name
            assert code in (77, 78), (name, reply[:8].hex(" "))
            page.send(39, name_field(name) + PAYLOAD, flag=flag)
            reply = page.recv()
            code = struct.unpack(">H" if flag == 1 else "<H", reply[:2])[0]
            assert code in (79, 80), (name, reply[:8].hex(" "))

    # The requests were served: a name inside the folder works, after all of the above.
    page.send(38, b"inside.txt\0")
    assert page.recv()[264:] == b"inside"

    assert watch.events() == []  # before the test itself reads the secret below
    assert secret.read_bytes() == SECRET
    assert sorted(p.name for p in root.iterdir()) == listing
    assert list((root / "outside").iterdir()) == []
    assert {p: (p.stat().st_mtime_ns, p.stat().st_size) for p in root.iterdir() if p.is_file()} == before
    assert svc.proc.poll() is None
    # Files a set may legitimately create are inside the folder; none of them is the secret.
    for p in folder.rglob("*"):
        if p.is_file() and not p.is_symlink():
            assert p.read_bytes() != SECRET
