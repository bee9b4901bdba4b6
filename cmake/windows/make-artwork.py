#!/usr/bin/python3
"""Quintar's own artwork for the Windows programs and the installer, drawn here so that no
stock picture ships and no binary lives in the tree:

    make-artwork.py ICON.ico WELCOME.bmp

ICON.ico: the mark (a white ring with a pen stroke for its tail, on a rounded square that
runs from teal to indigo) at 16, 20, 24, 32, 40, 48, 64 and 256 pixels; each size is drawn
by itself, its strokes no thinner than about two pixels. The small sizes are 32-bit bitmaps,
256 a PNG, as Windows Vista and later read them.
WELCOME.bmp: the installer's welcome page picture (164 x 314, 24-bit), the mark on the same
colours.

Needs Pillow (Debian: python3-pil). The output is the same on every run.
"""
import io
import struct
import sys

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("make-artwork.py: Pillow is missing (Debian package python3-pil; scripts/install-windows-deps)")

TEAL = (20, 184, 166)
INDIGO = (55, 48, 163)
WHITE = (255, 255, 255, 255)
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
SCALE = 4  # drawn this much larger, then reduced: smooth edges
WELCOME = (164, 314)


def gradient(width: int, height: int) -> Image.Image:
    """Teal at the top left to indigo at the bottom right."""
    picture = Image.new("RGBA", (width, height))
    pixels = picture.load()
    span = max(width + height - 2, 1)
    for y in range(height):
        for x in range(width):
            t = (x + y) / span
            pixels[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(TEAL, INDIGO)) + (255,)
    return picture


def draw_mark(draw: ImageDraw.ImageDraw, cx: float, cy: float, radius: float, stroke: float) -> None:
    """The ring and its tail, centred on (cx, cy)."""
    draw.ellipse((cx - radius, cy - radius, cx + radius, cy + radius), outline=WHITE, width=round(stroke))
    start = (cx + radius * 0.22, cy + radius * 0.22)  # from inside the ring, across it: a Q
    end = (cx + radius * 1.25, cy + radius * 1.25)
    draw.line((start, end), fill=WHITE, width=round(stroke))
    half = stroke / 2
    for x, y in (start, end):  # round caps
        draw.ellipse((x - half, y - half, x + half, y + half), fill=WHITE)


def icon(size: int) -> Image.Image:
    big = size * SCALE
    square = Image.new("L", (big, big), 0)
    corner = big * 0.22
    ImageDraw.Draw(square).rounded_rectangle((0, 0, big - 1, big - 1), radius=corner, fill=255)
    picture = gradient(big, big)
    picture.putalpha(square)
    stroke = max(big * 0.11, 2.2 * SCALE)
    draw_mark(ImageDraw.Draw(picture), big * 0.45, big * 0.45, big * 0.27, stroke)
    return picture.resize((size, size), Image.LANCZOS)


def bitmap_entry(picture: Image.Image) -> bytes:
    """An icon image as Windows stores it: BITMAPINFOHEADER (twice the height: colours, then
    the transparency mask), BGRA rows from the bottom up, and the 1-bit mask."""
    width, height = picture.size
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows, mask_rows = [], []
    stride = (width + 31) // 32 * 4
    for y in reversed(range(height)):
        row, bits = bytearray(), bytearray(stride)
        for x in range(width):
            r, g, b, a = picture.getpixel((x, y))
            row += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(row))
        mask_rows.append(bytes(bits))
    return header + b"".join(rows) + b"".join(mask_rows)


def png_entry(picture: Image.Image) -> bytes:
    out = io.BytesIO()
    picture.save(out, format="PNG", optimize=True)
    return out.getvalue()


def write_icon(path: str) -> None:
    images = [(size, png_entry(icon(size)) if size >= 256 else bitmap_entry(icon(size))) for size in ICON_SIZES]
    offset = 6 + 16 * len(images)
    directory, data = bytearray(struct.pack("<HHH", 0, 1, len(images))), bytearray()
    for size, image in images:
        side = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(path, "wb") as f:
        f.write(directory + data)


def write_welcome(path: str) -> None:
    width, height = WELCOME
    big = Image.new("RGBA", (width * SCALE, height * SCALE))
    big.paste(gradient(width * SCALE, height * SCALE))
    draw_mark(ImageDraw.Draw(big), width * SCALE * 0.44, height * SCALE * 0.30, width * SCALE * 0.25,
              width * SCALE * 0.07)
    big.resize(WELCOME, Image.LANCZOS).convert("RGB").save(path, format="BMP")


def main() -> None:
    if len(sys.argv) != 3:
        sys.exit("usage: make-artwork.py ICON.ico WELCOME.bmp")
    write_icon(sys.argv[1])
    write_welcome(sys.argv[2])


if __name__ == "__main__":
    main()
