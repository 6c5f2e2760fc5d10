#!/usr/bin/env python3
"""Draws the app's own simple pictures and writes them as PNGs.

    python3 tools/images/make_images.py [OUTPUT_DIR]

OUTPUT_DIR defaults to resources/images next to this script's checkout. The
output is committed; run this again after changing a picture here. Only the
standard library is used: every picture is a few flat shapes on a colour
field, drawn pixel by pixel and written with zlib.

Pictures (points; files are @2x, i.e. twice the size in pixels):
  LaunchImage (320x480), LaunchImage-568h (320x568): the launch screen.
  userguide_01..06 (320x480) and userguide_01-568h..06-568h (320x568): the
      six guide pages, page n showing n dots.
  home_btn_* and t+0.png (60x60): the home grid's icons.
  sidebar_about, sidebar_help, sidebar_info (30x30): the side bar's icons.
  cash.png, accounts.png (60x60): the withdrawal menu's icons.
  chooseG.png (15x15): the unselected mark of a withdrawable trade.
  pos_sign (150x75): the signature row's picture until the stored signature
      arrives: a pale card with a signing line.
Icons are discs on a transparent field.
"""

import math
import os
import struct
import sys
import zlib

GREEN = (51, 163, 97)
DARK = (33, 66, 52)
WHITE = (255, 255, 255)
PALE = (236, 244, 239)


class Canvas:
    def __init__(self, width, height, colour, alpha=255):
        self.width, self.height = width, height
        self.rows = [bytearray(bytes(colour + (alpha,)) * width) for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.rows[y][x * 4:x * 4 + 4] = bytes(colour + (255,))

    def rect(self, x0, y0, x1, y1, colour):
        for y in range(max(0, int(y0)), min(self.height, int(y1))):
            row = self.rows[y]
            left, right = max(0, int(x0)), min(self.width, int(x1))
            if right > left:
                row[left * 4:right * 4] = bytes(colour + (255,)) * (right - left)

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r), int(cy + r) + 1):
            dy = y - cy
            if abs(dy) > r:
                continue
            half = math.sqrt(r * r - dy * dy)
            self.rect(cx - half, y, cx + half, y + 1, colour)

    def ring(self, cx, cy, r, width, colour):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                d = math.hypot(x - cx, y - cy)
                if r - width <= d <= r:
                    self.put(x, y, colour)

    def png(self):
        raw = b"".join(b"\x00" + bytes(row) for row in self.rows)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def launch(points_height):
    c = Canvas(640, points_height * 2, GREEN)
    cx, cy = 320, points_height
    c.disc(cx, cy - 80, 120, WHITE)
    c.disc(cx, cy - 80, 90, GREEN)
    c.rect(cx - 20, cy - 170, cx + 20, cy + 10, WHITE)  # a "K"-like stroke
    c.rect(cx - 160, cy + 120, cx + 160, cy + 136, WHITE)
    return c


def guide(page, points_height):
    c = Canvas(640, points_height * 2, PALE)
    h = points_height * 2
    c.rect(0, 0, 640, h * 0.55, GREEN)
    c.disc(320, h * 0.3, 110 + page * 8, WHITE)
    c.disc(320, h * 0.3, 70, GREEN)
    spacing = 70
    start = 320 - spacing * (page - 1) / 2
    for i in range(page):
        c.disc(start + i * spacing, h * 0.7, 22, DARK)
    return c


ICONS = {
    "home_btn_collection": "coin",
    "home_btn_balance": "bars",
    "home_btn_transaction": "list",
    "home_btn_qrscan": "grid",
    "home_btn_user": "person",
    "home_btn_charge": "phone",
    "home_btn_card": "card",
    "home_btn_settings": "gear",
    "t+0.png": "arrow",
    "cash.png": "coin",
    "accounts.png": "list",
    "sidebar_about": "person",
    "sidebar_help": "coin",
    "sidebar_info": "list",
}


def icon(shape, size):
    # Transparent around the disc, so the cell's own background shows there.
    c = Canvas(size, size, WHITE, alpha=0)
    s = size / 120.0  # the drawing below is on a 120-pixel square
    c.disc(60 * s, 60 * s, 56 * s, GREEN)
    if shape == "coin":
        c.ring(60 * s, 60 * s, 34 * s, 8 * s, WHITE)
        c.rect(56 * s, 38 * s, 64 * s, 82 * s, WHITE)
    elif shape == "bars":
        for i, height in enumerate((24, 40, 56)):
            c.rect((34 + i * 20) * s, (86 - height) * s, (46 + i * 20) * s, 86 * s, WHITE)
    elif shape == "list":
        for i in range(3):
            c.rect(36 * s, (40 + i * 18) * s, 84 * s, (48 + i * 18) * s, WHITE)
    elif shape == "grid":
        for gx in range(2):
            for gy in range(2):
                c.rect((36 + gx * 26) * s, (36 + gy * 26) * s, (58 + gx * 26) * s, (58 + gy * 26) * s, WHITE)
    elif shape == "person":
        c.disc(60 * s, 46 * s, 14 * s, WHITE)
        c.rect(38 * s, 66 * s, 82 * s, 88 * s, WHITE)
    elif shape == "phone":
        c.rect(46 * s, 30 * s, 74 * s, 90 * s, WHITE)
        c.rect(50 * s, 36 * s, 70 * s, 78 * s, GREEN)
    elif shape == "card":
        c.rect(30 * s, 42 * s, 90 * s, 80 * s, WHITE)
        c.rect(30 * s, 50 * s, 90 * s, 58 * s, DARK)
    elif shape == "gear":
        c.ring(60 * s, 60 * s, 30 * s, 12 * s, WHITE)
        for dx, dy in ((0, -1), (0, 1), (-1, 0), (1, 0)):
            cx, cy = 60 + dx * 32, 60 + dy * 32
            c.rect((cx - 6) * s, (cy - 6) * s, (cx + 6) * s, (cy + 6) * s, WHITE)
    elif shape == "arrow":
        c.rect(34 * s, 54 * s, 74 * s, 66 * s, WHITE)
        for i in range(20):
            c.rect((74 + i) * s, (40 + i) * s, (76 + i) * s, (80 - i) * s, WHITE)
    return c


# ---- Share panel icons (30x30 points): share_weixin, share_weibo,
# share_tentbo, share_qq, share_renren. Each is a disc in the service's own
# colour with a simple white mark, transparent around the disc.

SHARE_ICONS = {
    "share_weixin": ((9, 187, 7), "bubbles"),
    "share_weibo": ((230, 22, 45), "eye"),
    "share_tentbo": ((30, 150, 220), "ring"),
    "share_qq": ((18, 150, 219), "penguin"),
    "share_renren": ((0, 94, 172), "person"),
}


def share_icon(colour, mark):
    size = 60
    c = Canvas(size, size, WHITE, alpha=0)
    c.disc(30, 30, 29, colour)
    if mark == "bubbles":
        c.disc(24, 26, 12, WHITE)
        c.disc(38, 35, 10, WHITE)
        c.disc(38, 35, 8, colour)
        c.disc(38, 35, 7, WHITE)
    elif mark == "eye":
        c.disc(30, 32, 15, WHITE)
        c.disc(32, 33, 8, colour)
        c.disc(33, 33, 3, (40, 40, 40))
    elif mark == "ring":
        c.ring(30, 30, 17, 5, WHITE)
        c.rect(27, 13, 33, 47, WHITE)
    elif mark == "penguin":
        c.disc(30, 34, 15, (30, 30, 30))
        c.disc(30, 37, 11, WHITE)
        c.disc(30, 20, 9, (30, 30, 30))
        c.disc(27, 19, 2, WHITE)
        c.disc(33, 19, 2, WHITE)
    elif mark == "person":
        c.disc(30, 18, 6, WHITE)
        for i in range(22):
            c.rect(28 - i * 0.6, 25 + i, 32 - i * 0.6, 26 + i, WHITE)
            c.rect(28 + i * 0.6, 25 + i, 32 + i * 0.6, 26 + i, WHITE)
    return c


def share_pictures():
    return {name + "@2x.png": share_icon(colour, mark) for name, (colour, mark) in SHARE_ICONS.items()}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "resources", "images")
    os.makedirs(out, exist_ok=True)
    pictures = {
        "LaunchImage@2x.png": launch(480),
        "LaunchImage-568h@2x.png": launch(568),
    }
    pictures.update(share_pictures())
    for page in range(1, 7):
        pictures["userguide_0%d@2x.png" % page] = guide(page, 480)
        pictures["userguide_0%d-568h@2x.png" % page] = guide(page, 568)
    for name, shape in ICONS.items():
        size = 60 if name.startswith("sidebar") or name.endswith(".png") else 120
        # "t+0.png" is looked up by its file name; the others by name.
        filename = name if name.endswith(".png") else name + "@2x.png"
        pictures[filename] = icon(shape, size)
    # The help button of the WeChat payment-code scan, "ic_help_white_24dp"
    # (24x24 points): a white ring holding a question mark, on a transparent
    # field, for the navigation bar.
    def help_icon():
        c = Canvas(48, 48, WHITE, alpha=0)
        c.ring(24, 24, 22, 4, WHITE)
        c.rect(17, 10, 31, 14, WHITE)  # the hook: top, right side, back to the middle
        c.rect(27, 10, 31, 24, WHITE)
        c.rect(22, 20, 31, 24, WHITE)
        c.rect(22, 20, 26, 30, WHITE)  # the stem
        c.rect(22, 33, 26, 37, WHITE)  # the dot
        return c

    pictures["ic_help_white_24dp@2x.png"] = help_icon()

    # The unselected mark: a grey ring, looked up by its file name.
    def choose_mark():
        c = Canvas(15, 15, WHITE, alpha=0)
        c.ring(7.5, 7.5, 6.5, 1.5, (170, 170, 170))
        return c

    # The signature placeholder: a pale card, a grey signing line and a
    # small green cross where the pen starts.
    def sign_placeholder():
        c = Canvas(300, 150, PALE)
        c.rect(30, 110, 270, 114, (170, 170, 170))
        c.rect(30, 84, 50, 88, GREEN)
        c.rect(38, 76, 42, 96, GREEN)
        return c

    pictures["chooseG.png"] = choose_mark()
    pictures["pos_sign@2x.png"] = sign_placeholder()
    for filename, canvas in sorted(pictures.items()):
        with open(os.path.join(out, filename), "wb") as f:
            f.write(canvas.png())
    print("wrote %d pictures to %s" % (len(pictures), os.path.normpath(out)))


if __name__ == "__main__":
    main()
