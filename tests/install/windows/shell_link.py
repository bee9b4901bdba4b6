"""What a shell link (.lnk) runs, as Explorer reads it (the Shell Link Binary File Format):
the program (LinkInfo's local path), its arguments, its working folder and its description."""
from __future__ import annotations

import struct

HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
# The StringData entries, in their order in the file, each present when its flag is set.
STRINGS = ((0x4, "description"), (0x8, "relative_path"), (0x10, "working_dir"), (0x20, "arguments"),
           (0x40, "icon"))


def read(data: bytes) -> dict[str, str]:
    assert data[:4] == b"L\0\0\0", "not a shell link"
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at, found = 0x4C, {}
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if flags & HAS_LINK_INFO:
        size, _, info_flags, _, local_path = struct.unpack_from("<IIIII", data, at)
        if info_flags & 1:  # a local volume: the path is there
            found["path"] = data[at + local_path:data.index(b"\0", at + local_path)].decode("latin-1")
        at += size
    for flag, name in STRINGS:
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            size = count * 2 if flags & IS_UNICODE else count
            text = data[at + 2:at + 2 + size].decode("utf-16-le" if flags & IS_UNICODE else "latin-1")
            found[name] = text.rstrip("\0")  # Wine counts the terminating zero
            at += 2 + size
    return found
