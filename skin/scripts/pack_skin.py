#!/usr/bin/env python3
"""Packs the skin archive: the given root files (layouts, fonts.conf) at the
root, a directory entry "img/" and the pictures under it.

usage: pack_skin.py OUT.zip --root FILE... --pictures PNG...

Files larger than STORE_LIMIT bytes are deflated, smaller ones stored. The
archive has no password and no comment, and its entries carry a fixed time
and a fixed order, so the same sources always give the same bytes.
"""
import argparse
import os
import sys
import zipfile

STORE_LIMIT = 4096
FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def entry(name, is_dir=False):
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.create_system = 3  # Unix, so the mode bits below are read
    info.external_attr = ((0o40755 << 16) | 0x10) if is_dir else (0o100644 << 16)
    return info


def add_file(archive, name, path):
    with open(path, "rb") as f:
        data = f.read()
    info = entry(name)
    info.compress_type = zipfile.ZIP_DEFLATED if len(data) > STORE_LIMIT else zipfile.ZIP_STORED
    archive.writestr(info, data, compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("output")
    parser.add_argument("--root", nargs="*", default=[])
    parser.add_argument("--pictures", nargs="*", default=[])
    args = parser.parse_args()

    names = {}
    for path in args.root + args.pictures:
        name = os.path.basename(path) if path in args.root else "img/" + os.path.basename(path)
        if name in names:
            raise SystemExit(f"two files for {name}: {names[name]} and {path}")
        names[name] = path

    tmp = args.output + ".tmp"
    with zipfile.ZipFile(tmp, "w") as archive:
        for name in sorted(n for n in names if "/" not in n):
            add_file(archive, name, names[name])
        archive.writestr(entry("img/", is_dir=True), b"")
        for name in sorted(n for n in names if n.startswith("img/")):
            add_file(archive, name, names[name])
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
