#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on the files' names and contents and on the given time.

release-zip.py OUT.zip EPOCH FILE...  (stored under their base names, sorted, with EPOCH as their time)
"""
import os
import sys
import time
import zipfile

# The zip format's times start in 1980.
ZIP_EPOCH = 315532800


def main():
    out, epoch, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    stamp = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    tmp = out + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for path in sorted(files, key=os.path.basename):
            info = zipfile.ZipInfo(os.path.basename(path), date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            # Plain rw-r--r-- files; no owner, no extra fields.
            info.create_system = 3
            info.external_attr = 0o644 << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
