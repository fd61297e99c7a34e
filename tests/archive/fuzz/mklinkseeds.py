#!/usr/bin/env python3
"""Writes the fuzz seeds that reach deep names and chains of links, as tar
(plain and gzip) and zip archives:

    mklinkseeds.py DIR

Deep names just within and beyond the depth the unpackers take, links that
lead out through links made before them (in both orders), links to links,
members written through links, and names that begin with "./".
"""
import gzip
import io
import os
import sys
import tarfile
import zipfile

DEPTH = 1024  # the deepest name the unpackers take


def chain(depth):
    return "x/l/" * depth + "../" * (depth + 1) + "etc/passwd"


# Each seed: a list of (kind, name, target-or-data); kind "d", "f" or "l".
SEEDS = {
    "deep-within": [("f", "d/" * (DEPTH - 1) + "leaf", b"deep")],
    "deep-beyond": [("f", "d/" * (DEPTH + 3) + "leaf", b"deep"), ("f", "good", b"good")],
    "long-component": [("f", "a/" + "x" * 300 + "/leaf", b"long")],
    "chain-after": [("d", "x", ""), ("l", "x/l", ".."), ("l", "passwd", chain(3)), ("f", "after", b"a")],
    "chain-before": [("l", "passwd", chain(3)), ("l", "x/l", ".."), ("f", "x/l/through", b"t")],
    "chain-long": [("d", "x", ""), ("l", "x/l", "..")] + [("l", "p%d" % n, chain(n)) for n in range(1, 12)],
    "links-to-links": [("d", "c", ""), ("f", "c/f", b"f"), ("l", "a", "c"), ("l", "b", "a"), ("l", "e", "a/../.."),
                       ("l", "g", "b/f"), ("l", "h", "b/../../x"), ("l", "self", "self/..")],
    "link-then-member": [("l", "up", "../.."), ("f", "up/escaped", b"e"), ("l", "abs", "/tmp"), ("f", "abs/x", b"x"),
                         ("l", "here", "."), ("f", "here/inside", b"i")],
    "dot-names": [("d", ".", ""), ("d", "./sub", ""), ("f", "./a.txt", b"a"), ("f", "./sub/b.txt", b"b"),
                  ("l", "./sub/l", "../a.txt")],
}


def tar_bytes(members, mode):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode=mode, format=tarfile.PAX_FORMAT) as t:
        for kind, name, value in members:
            info = tarfile.TarInfo(name)
            if kind == "d":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == "l":
                info.type = tarfile.SYMTYPE
                info.linkname = value
                t.addfile(info)
            else:
                info.size = len(value)
                t.addfile(info, io.BytesIO(value))
    return buf.getvalue()


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for kind, name, value in members:
            info = zipfile.ZipInfo(name + ("/" if kind == "d" else ""), (2024, 5, 17, 13, 4, 6))
            info.create_system = 3
            if kind == "d":
                info.external_attr = (0o40755 << 16) | 0x10
                z.writestr(info, b"")
            elif kind == "l":
                info.external_attr = 0o120777 << 16
                z.writestr(info, value.encode())
            else:
                info.external_attr = 0o100644 << 16
                z.writestr(info, value)
    return buf.getvalue()


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(argv[1], exist_ok=True)
    for name, members in SEEDS.items():
        outputs = {
            name + ".tar": tar_bytes(members, "w"),
            name + ".tar.gz": gzip.compress(tar_bytes(members, "w"), mtime=0),
            name + ".zip": zip_bytes(members),
        }
        for file, data in outputs.items():
            with open(os.path.join(argv[1], file), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
