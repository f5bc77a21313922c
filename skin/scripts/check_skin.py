#!/usr/bin/env python3
"""Checks the packed skin archive and the font mapping the windows rely on.

usage: check_skin.py package SKIN.zip
       check_skin.py fonts FONTS.conf
       check_skin.py sources ART_DIR

package: every picture the windows name is in the archive at its size as
8-bit RGBA, with scaled variants of the scaled size; the "img/" directory
entry exists; no password and no comment; layouts and fonts.conf at the root.
fonts: the layouts' font names resolve to the installed CJK font.
sources: the artwork draws no text, so the build does not depend on fonts.
"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

import skin_png
from pack_skin import STORE_LIMIT

SCALES = ["1.25", "1.5", "2"]

# Every picture the layouts and the windows name, with its size in pixels.
PICTURES = {
    "app_logo": (104, 104), "arrow": (39, 28),
    "bkg_custom_install": (664, 596), "bkg_main": (664, 480),
    "bkg_message": (464, 220), "bkg_sdk_main": (606, 412),
    "browse_btn_hover": (72, 28), "browse_btn_normal": (72, 28),
    "cancel_btn_hover": (112, 40), "cancel_btn_normal": (112, 40),
    "carousel_0": (485, 210), "carousel_1": (485, 210),
    "carousel_2": (485, 210), "carousel_3": (485, 210),
    "carousel_disable_btn": (12, 12), "carousel_enable_btn": (12, 12),
    "close_btn_hover": (16, 16), "close_btn_normal": (16, 16),
    "confirm_btn_hover": (112, 40), "confirm_btn_normal": (112, 40),
    "custom_install_edit": (614, 32),
    "expand_down_btn_hover": (16, 16), "expand_down_btn_normal": (16, 16),
    "expand_up_btn_hover": (16, 16), "expand_up_btn_normal": (16, 16),
    "feedback_icon": (17, 17),
    "main_app_btn_disable": (148, 42), "main_app_btn_hover": (148, 42),
    "main_app_btn_normal": (148, 42),
    "main_btn_disable": (148, 42), "main_btn_hover": (148, 42),
    "main_btn_normal": (148, 42),
    "minimum_btn_hover": (16, 16), "minimum_btn_normal": (16, 16),
    "normal_opt": (16, 16), "select_opt": (16, 16),
    "process_light": (614, 4), "process_normal": (614, 4),
    "sdk_cancel_btn_hover": (136, 48), "sdk_cancel_btn_normal": (136, 48),
    "sdk_confirm_btn_disable": (136, 48), "sdk_confirm_btn_hover": (136, 48),
    "sdk_confirm_btn_normal": (136, 48),
    "sdk_qvr": (104, 104), "qvr": (120, 160),
    "qvr_logo_tag_dodedi": (47, 21), "qvr_title": (88, 17),
}

FONT_NAMES = ["微软雅黑", "Microsoft YaHei", "微软雅黑:bold", "Microsoft YaHei:weight=bold"]
CJK_FAMILY = "WenQuanYi Micro Hei"


class Problems:
    def __init__(self):
        self.items = []

    def __call__(self, text):
        self.items.append(text)

    def report(self, what):
        for text in self.items:
            print(f"FAIL: {text}")
        print(f"{what}: {'FAILED' if self.items else 'ok'} ({len(self.items)} problems)")
        return 1 if self.items else 0


def check_picture(fail, archive, name, size):
    try:
        data = archive.read(name)
    except KeyError:
        fail(f"{name} is missing")
        return
    try:
        header, raw = skin_png.read(data)
    except ValueError as e:
        fail(f"{name}: {e}")
        return
    if (header.width, header.height) != size:
        fail(f"{name} is {header.width}x{header.height}, expected {size[0]}x{size[1]}")
    if (header.bit_depth, header.color_type, header.interlace) != (8, skin_png.COLOR_RGBA, 0):
        fail(f"{name} is not 8-bit RGBA without interlace: {header}")
    elif len(raw) != header.height * (1 + 4 * header.width):
        fail(f"{name}: image data has {len(raw)} bytes for {header.width}x{header.height}")


def check_package(path):
    fail = Problems()
    with zipfile.ZipFile(path) as archive:
        if archive.comment:
            fail(f"archive comment {archive.comment!r}")
        infos = archive.infolist()
        names = [i.filename for i in infos]
        if len(set(names)) != len(names):
            fail("duplicate entry names")
        for info in infos:
            if info.flag_bits & 0x1:
                fail(f"{info.filename} is encrypted")
            if info.comment:
                fail(f"{info.filename} has a comment")
            if info.is_dir():
                continue
            wanted = zipfile.ZIP_DEFLATED if info.file_size > STORE_LIMIT else zipfile.ZIP_STORED
            if info.compress_type != wanted:
                fail(f"{info.filename} ({info.file_size} bytes) has method "
                     f"{info.compress_type}, expected {wanted}")
        if "img/" not in names or not archive.getinfo("img/").is_dir():
            fail('directory entry "img/" is missing')

        expected = set()
        for base, (w, h) in PICTURES.items():
            check_picture(fail, archive, f"img/{base}.png", (w, h))
            expected.add(f"img/{base}.png")
            for scale in SCALES:
                name = f"img/{base}@{scale}x.png"
                check_picture(fail, archive, name,
                              (skin_png.scaled_size(w, scale), skin_png.scaled_size(h, scale)))
                expected.add(name)
        for name in names:
            if name.startswith("img/") and name != "img/" and name not in expected:
                fail(f"{name} is no picture the windows know")
            if "/" not in name and not name.endswith(".xml") and name != "fonts.conf":
                fail(f"unexpected root entry {name}")
            if "/" in name and not name.startswith("img/"):
                fail(f"unexpected folder entry {name}")
        if "fonts.conf" not in names:
            fail("fonts.conf is missing")
        for name in names:
            if name.endswith(".xml") or name == "fonts.conf":
                try:
                    ET.fromstring(archive.read(name))
                except ET.ParseError as e:
                    fail(f"{name} is not well-formed XML: {e}")
    return fail.report(f"skin package {path}")


def check_fonts(conf):
    fail = Problems()
    env = dict(os.environ, FONTCONFIG_FILE=os.path.abspath(conf))
    for pattern in FONT_NAMES + ["sans-serif"]:
        result = subprocess.run(["fc-match", "--format=%{family}", pattern],
                                env=env, capture_output=True, text=True)
        families = result.stdout.split(",")
        if result.returncode != 0:
            fail(f"fc-match {pattern}: exit {result.returncode} {result.stderr.strip()}")
        elif pattern != "sans-serif" and CJK_FAMILY not in families:
            fail(f"{pattern} resolves to {result.stdout!r}, not {CJK_FAMILY}")
        elif pattern == "sans-serif" and not result.stdout:
            fail("the system configuration is not included: sans-serif finds nothing")
        print(f"{pattern} -> {result.stdout}")
    return fail.report(f"font mapping {conf}")


def check_sources(art_dir):
    fail = Problems()
    svgs = sorted(f for f in os.listdir(art_dir) if f.endswith(".svg"))
    missing = sorted(set(PICTURES) - {os.path.splitext(f)[0] for f in svgs})
    for base in missing:
        fail(f"no source for img/{base}.png")
    for f in svgs:
        for element in ET.parse(os.path.join(art_dir, f)).iter():
            tag = element.tag.rsplit("}", 1)[-1]
            if tag in ("text", "tspan", "textPath", "image", "foreignObject"):
                fail(f"{f} uses <{tag}>: artwork draws shapes only")
    return fail.report(f"skin sources {art_dir}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("package", "fonts", "sources"):
        print(__doc__, file=sys.stderr)
        return 2
    check = {"package": check_package, "fonts": check_fonts, "sources": check_sources}
    return check[sys.argv[1]](sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
