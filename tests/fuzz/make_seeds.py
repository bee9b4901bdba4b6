#!/usr/bin/python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/ (committed; rerun only
to add seeds). Inputs that once broke a target are kept beside them as crash-* files."""
import hashlib
import struct
from pathlib import Path

HERE = Path(__file__).resolve().parent


def msg(code, payload=b"", flag=0, length=None):
    n = len(payload) if length is None else length
    return struct.pack(">HBBI" if flag == 1 else "<HBBI", code, flag, 0, n) + payload


def name_field(name: bytes) -> bytes:
    return name[:256].ljust(256, b"\0")


def messages():
    t = lambda s: s.encode() + b"\0"
    yield msg(54)
    yield msg(13) + msg(14, flag=1) + msg(15, flag=2)
    yield msg(52)
    yield msg(3, b"\0\0\1\0", flag=1) + msg(5, b"\0\0\1\0") + msg(3) + msg(2) + msg(4)
    yield msg(17) + msg(18, b"x") + msg(58, b"abc") + msg(64)
    yield msg(19) + msg(23) + msg(31) + msg(0) + msg(44) + msg(100)
    yield msg(55, t("ConfigInfo.version=3")) + msg(56, t("ConfigInfo.version")) + msg(13)
    yield msg(55, t("  Sec tion.key = value")) + msg(56, t("Quintar.PORT trailing"))
    yield msg(55, b"a." + b"k" * 127 + b"=" + b"v" * 1023) + msg(55, t(".=x"))
    yield msg(38, t("config.ini")) + msg(38, t("../etc/passwd")) + msg(38)
    yield msg(39, name_field(b"note.txt") + b"hello") + msg(38, t("note.txt"))
    yield msg(39, name_field(b"x" * 300) + b"1") + msg(39, name_field(b"a"), length=256)
    yield msg(39, name_field(b"sub\\..\\..\\x") + b"z", flag=1)
    yield msg(36) + msg(37, t("image png")) + msg(37, t("image jpg"))
    yield msg(26) + msg(41) + msg(53, t("50")) + msg(54)
    yield msg(6, b"\0" * 16) + msg(7) + msg(27, b"\1\0\0\0") + msg(28) + msg(29) + msg(30)
    yield msg(42, b"\0" * 8) + msg(43) + msg(46, t("w=640 h=480")) + msg(47, t("param"))
    yield msg(48, t("1 video=cam audio=mic")) + msg(49) + msg(50, t("video=scr rtmp://h/app")) + msg(51)
    yield msg(8, b"\0" * 4) + msg(9)
    yield msg(40, t("6077")) + msg(40, t("6078")) + msg(40, t("x"))
    yield msg(57, b"\0") + msg(57, b"\1") + msg(57, b"\2") + msg(57, b"\3") + msg(57)
    yield msg(57, b"\x0a") + msg(57, b"\x0b") + msg(57, b"\x0c")
    yield msg(54, length=5) + msg(54, b"\0" * 3, flag=1, length=0x01000000)


def ini():
    yield b"\x01\x03abc\x03key\x02ab\x02cd\x05value[Quintar]\nPORT=6080\n"
    yield b"\x00\x08[a]\nb=c\x00\x05x=y\n\x02cd\x02ef\x03val; comment\r\n[ConfigInfo]\r\nversion = 3\r\n\r\n[Other]\nk=v"
    yield b"\x01\x02ab\x01\x02cd\x02ab\x02cd\x03vvv[AB]\nCD=old\n[ab]\ncd=dup\n"
    yield b"\x00\x00\x00\x00\x00\x00" + b"no section line\n=novalue\n[unterminated\nkey\n"


def keypaths():
    for s in ["ConfigInfo.version", "ConfigInfo.version=3", "  Sec tion.key = value", "Quintar.PORT trailing part",
              ".key=v", "section.=v", "section.key", "nodot", "a." + "k" * 127 + "=" + "v" * 1023,
              "a." + "k" * 128, "s" * 128 + ".k", "a.b =", "a.b=   "]:
        yield s.encode()


def stream_params():
    for s in ["rtmp://h/app", "1 video=cam audio=mic rtmp://h/app", "1  video=doc rtmp://h/app",
              "1 2 3 4 rtmp://h/app", "rtmp://h/app ", "", "Rtmp://h/app", "video=SCR", "video=scr2", "audio=cam",
              "-1", "index=1", "video=doc video=cam", "007 12abc audio=non", "a b c d"]:
        yield s.encode()


def file_names():
    for s in ["config.ini", "sub/file.txt", "sub\\file.txt", "../x", "..\\x", "sub/../../x", "/etc/passwd",
              "\\etc\\passwd", "C:\\x", "c:x", "%2e%2e/x", "..%2fx", "....//x", ". ./x", "in/file", "out/file",
              "root/etc/passwd", "loop/x", "sub/./../sub/x", "x" * 300, "d/" * 120 + "x", "a\0../b"]:
        yield s.encode()


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for data in seeds:
        (folder / ("seed-" + hashlib.sha1(data).hexdigest()[:16])).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_message", messages())
    write("fuzz_ini", ini())
    write("fuzz_keypath", keypaths())
    write("fuzz_stream_params", stream_params())
    write("fuzz_file_name", file_names())
