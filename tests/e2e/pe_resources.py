"""The resources of a Windows PE file (program or DLL), read as Windows' loader and Explorer
find them: the resource directory's three levels (type, name, language).

    resource(data, 24, 1)            the embedded application manifest, or None
    version_info(data)               the version resource: its fixed numbers and its strings
    icon_images(data)                the images of the first icon group, as an .ico holds them
"""
from __future__ import annotations

import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Pe:
    def __init__(self, data: bytes):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        self.sections = struct.unpack_from("<H", data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", data, pe + 20)[0]
        self.optional = pe + 24
        self.section_table = self.optional + optional_size
        directories = self.optional + (96 if struct.unpack_from("<H", data, self.optional)[0] == 0x10B else 112)
        resources = struct.unpack_from("<I", data, directories + 2 * 8)[0]
        self.resources = self.offset(resources) if resources else None

    @property
    def subsystem(self) -> int:
        """2: a GUI program (no console), 3: a console program."""
        return struct.unpack_from("<H", self.data, self.optional + 68)[0]

    def offset(self, rva: int) -> int:
        for i in range(self.sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", self.data, self.section_table + 40 * i + 8)
            if address <= rva < address + max(size, raw_size):
                return rva - address + raw
        raise ValueError(f"no section holds {rva:#x}")

    def entries(self, at: int) -> list[tuple[int | str, int]]:
        """(id or name, target) of one directory of the resource tree."""
        named, numbered = struct.unpack_from("<HH", self.data, self.resources + at + 12)
        found = []
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, self.resources + at + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, self.resources + (name & 0x7FFFFFFF))[0]
                start = self.resources + (name & 0x7FFFFFFF) + 2
                name = self.data[start:start + 2 * length].decode("utf-16-le")
            found.append((name, target))
        return found

    def names(self, kind: int) -> list[int | str]:
        """The names (ids) of the resources of one type, in the directory's order."""
        if self.resources is None:
            return []
        for name, target in self.entries(0):
            if name == kind:
                return [n for n, _ in self.entries(target & 0x7FFFFFFF)]
        return []

    def resource(self, kind: int, wanted: int | str) -> bytes | None:
        """The data of one resource (its first language), or None."""
        if self.resources is None:
            return None
        at = 0
        for key in (kind, wanted, None):  # type, name, then the first language
            found = [target for name, target in self.entries(at) if key is None or name == key]
            if not found:
                return None
            at = found[0] & 0x7FFFFFFF
        rva, size = struct.unpack_from("<II", self.data, self.resources + at)
        return self.data[self.offset(rva):self.offset(rva) + size]


def resource(data: bytes, kind: int, name: int | str) -> bytes | None:
    return Pe(data).resource(kind, name)


def _align4(n: int) -> int:
    return (n + 3) & ~3


def _version_block(data: bytes, at: int) -> tuple[str, bytes, list, int]:
    """One VS_VERSIONINFO-style block at `at`: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = _align4(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length  # text counts characters
    value = data[value_at:value_at + value_size]
    children, child = [], _align4(value_at + value_size)
    while child < end:
        block = _version_block(data, child)
        children.append(block)
        child = _align4(block[3])
    return key, value, children, end


def version_info(data: bytes) -> dict | None:
    """The version resource (RT_VERSION 1): {"file": (a, b, c, d), "product": (...),
    "type": 1 program / 2 DLL, "strings": {name: text}}, or None."""
    raw = resource(data, RT_VERSION, 1)
    if raw is None:
        return None
    key, value, children, _ = _version_block(raw, 0)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", value, 0)
    assert signature == 0xFEEF04BD, hex(signature)
    file_type = struct.unpack_from("<I", value, 36)[0]
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                for name, text, _, _ in entries:
                    strings[name] = text.decode("utf-16-le").rstrip("\0")
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)  # noqa: E731
    return {"file": split(file_ms, file_ls), "product": split(product_ms, product_ls), "type": file_type,
            "strings": strings}


def icon_images(data: bytes) -> list[bytes]:
    """The images of the first icon group (the one Explorer shows), each as the bytes an .ico
    file holds for it, or [] when the file has no icon."""
    pe = Pe(data)
    groups = pe.names(RT_GROUP_ICON)
    if not groups:
        return []
    group = pe.resource(RT_GROUP_ICON, groups[0])
    count = struct.unpack_from("<H", group, 4)[0]
    images = []
    for i in range(count):
        icon_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
        images.append(pe.resource(RT_ICON, icon_id))
    return images


def ico_images(ico: bytes) -> list[bytes]:
    """The images of an .ico file."""
    count = struct.unpack_from("<H", ico, 4)[0]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        images.append(ico[offset:offset + size])
    return images
