#!/usr/bin/env python3
"""Writes the zip archives the archive tests and the fuzz seeds use.

    mkzip.py OUT.zip CASE [ARG]  one archive (CASE is a name from CASES below)
    mkzip.py --seeds DIR      every case, plus truncated and miscounted forms

Most archives are written by Python's zipfile; the ones no well-behaved writer
makes (lying sizes, wrong entry counts) are assembled byte by byte by raw_zip.
"""
import io
import os
import struct
import sys
import zipfile
import zlib


def zf_archive(members, compression=zipfile.ZIP_DEFLATED, zip64=False):
    """members: list of (name or ZipInfo, bytes)."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression) as zf:
        for name, data in members:
            info = name if isinstance(name, zipfile.ZipInfo) else zipfile.ZipInfo(name, (2024, 5, 17, 13, 4, 6))
            if info.compress_type is None or not isinstance(name, zipfile.ZipInfo):
                info.compress_type = compression
            if zip64:
                with zf.open(info, "w", force_zip64=True) as f:
                    f.write(data)
            else:
                zf.writestr(info, data)
    return buf.getvalue()


def raw_zip(entries, count=None, comment=b""):
    """entries: dicts with name (bytes), data (stored bytes), and optional
    size (declared uncompressed size), csize (declared compressed size), crc,
    method, attr (external), zip64."""
    out = io.BytesIO()
    central = io.BytesIO()
    for e in entries:
        name = e["name"]
        data = e.get("data", b"")
        method = e.get("method", 0)
        crc = e.get("crc", zlib.crc32(e.get("plain", data)) & 0xFFFFFFFF)
        size = e.get("size", len(e.get("plain", data)))
        csize = e.get("csize", len(data))
        zip64 = e.get("zip64", size >= 0xFFFFFFFF)
        offset = out.tell()
        extra = struct.pack("<HHQQ", 1, 16, size, csize) if zip64 else b""
        s32 = 0xFFFFFFFF if zip64 else size
        c32 = 0xFFFFFFFF if zip64 else csize
        version = 45 if zip64 else 20
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0, method, 0, 0x5821, crc, c32, s32,
                              len(name), len(extra)) + name + extra + data)
        cextra = struct.pack("<HHQQ", 1, 16, size, csize) if zip64 else b""
        central.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, e.get("made_by", 0x0314), version, 0, method, 0,
                                  0x5821, crc, c32, s32, len(name), len(cextra), 0, 0, 0, e.get("attr", 0),
                                  offset) + name + cextra)
    cd = central.getvalue()
    n = len(entries) if count is None else count
    start = out.tell()
    out.write(cd)
    out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n & 0xFFFF, n & 0xFFFF, len(cd), start, len(comment)) + comment)
    return out.getvalue()


def deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def link_info(name, made_by_unix=True):
    info = zipfile.ZipInfo(name, (2024, 5, 17, 13, 4, 6))
    info.create_system = 3
    info.external_attr = (0o120777 << 16)
    return info


def case_nested():      # only a/b/c.txt, no folder entries
    return zf_archive([("a/b/c.txt", b"c contents\n")])


def case_dirs():        # a folder entry beside a file in it
    return zf_archive([("a/", b""), ("a/x.txt", b"x\n")])


def case_tree():        # the unpacking cases: files, folders, x beside xy
    return zf_archive([
        ("top.txt", b"top\n"),
        ("a/x.txt", b"ax\n"),
        ("a/x", b"x only\n"),
        ("a/xy", b"xy\n"),
        ("a/b/c.txt", b"abc\n"),
        ("a/data/a/data.txt", b"nested data\n"),
        ("a/data/z.txt", b"z\n"),
        ("a/empty/", b""),
    ])


UNSAFE_NAMES = ["../evil.txt", "/tmp/abs-evil.txt", "a/../../evil2.txt", "..\\evil3.txt", "a\\..\\..\\evil4.txt",
                "\\abs-evil5.txt", ""]


def case_unsafe():      # every unsafe name, then one safe member
    return zf_archive([(n, b"evil\n") for n in UNSAFE_NAMES] + [("safe.txt", b"safe\n")])


def case_symlink(target="/tmp"):  # a link member leading out, then a member through it
    return zf_archive([(link_info("lnk"), target.encode()), ("lnk/through.txt", b"through\n"), ("after.txt", b"after\n")])


def case_crc():         # a stored member whose CRC does not match its data
    data = b"good data, long enough to find\n"
    return raw_zip([{"name": b"x.txt", "data": data, "crc": zlib.crc32(data) ^ 1}])


def case_corrupt():     # a deflated member whose stream is damaged
    plain = b"hello " * 2000
    stream = bytearray(deflate(plain))
    for i in range(10, len(stream) - 10):
        stream[i] ^= 0x5A
    return raw_zip([{"name": b"bad.txt", "data": bytes(stream), "plain": plain, "method": 8},
                    {"name": b"good.txt", "data": b"fine\n"}])


def case_huge():        # declares far more than any disk holds (zip64 sizes)
    plain = b"\0" * 4096
    return raw_zip([{"name": b"huge.bin", "data": deflate(plain), "plain": plain, "method": 8,
                     "size": 1 << 60, "zip64": True}])


def case_short():       # declares more than its data holds; the CRC is right for what is there
    plain = b"what is there\n" * 100
    return raw_zip([{"name": b"short.txt", "data": deflate(plain), "plain": plain, "method": 8, "size": len(plain) + 1},
                    {"name": b"stored.txt", "data": plain, "size": len(plain) + 1000}])


def case_overrun():     # a member whose data would run past the end of the file
    data = b"cut member data\n" * 10
    return raw_zip([{"name": b"cut.txt", "data": data, "size": 1 << 20, "csize": 1 << 20}])


def case_dup():         # two members of one name (the first slow to write), then a folder's two
    import warnings
    warnings.simplefilter("ignore")  # zipfile warns of the duplicate
    return zf_archive([("d.txt", os.urandom(8 << 20)), ("f/e.txt", os.urandom(4 << 20)), ("d.txt", b"second\n"),
                       ("f/e.txt", b"second e\n")], compression=zipfile.ZIP_STORED)


def case_deep():        # a legal name of 65,535 bytes: 32,767 folders deep
    return zf_archive([("a/" * 32767 + "x", b"deep\n"), ("ok.txt", b"ok\n")], compression=zipfile.ZIP_STORED)


def case_utf8():
    return zf_archive([("ünï/çødé.txt", "grüße\n".encode()), ("日本/名前.txt", b"n\n")])


def case_zip64():
    return zf_archive([("big/one.txt", b"one\n" * 100), ("two.txt", b"two\n")], zip64=True)


def case_miscount():    # the end record counts 5 members, there are 2
    return raw_zip([{"name": b"m1.txt", "data": b"1"}, {"name": b"m2.txt", "data": b"2"}], count=5)


def case_stored():      # stored (method 0) members
    return zf_archive([("s/one.txt", b"1" * 10000), ("s/two.txt", b"")], compression=zipfile.ZIP_STORED)


def case_many(count="300"):  # many members, names that sort next to each other, a duplicate
    import warnings
    warnings.simplefilter("ignore")  # zipfile warns of the duplicate
    tricky = ["a/x", "a/x.txt", "a/x-", "a/x/y", "a/x/z/w", "a/xy", "a/x0", "a/\u00e9", "a/z", "a/dup", "a/dup", "a/"]
    names = tricky + ["d%d/s%d/f%d.txt" % (i % 7, i % 13, i) for i in range(int(count))]
    return zf_archive([(n, n.encode()) for n in names], compression=zipfile.ZIP_STORED)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main(argv):
    if len(argv) == 3 and argv[1] == "--seeds":
        os.makedirs(argv[2], exist_ok=True)
        for name, fn in CASES.items():
            data = fn()
            with open(os.path.join(argv[2], name + ".zip"), "wb") as f:
                f.write(data)
            # truncated forms: the middle cut and the last bytes of the end record missing
            for cut in (len(data) // 2, len(data) - 7):
                with open(os.path.join(argv[2], "%s-cut%d.zip" % (name, cut)), "wb") as f:
                    f.write(data[:cut])
        return 0
    if len(argv) in (3, 4) and argv[2] in CASES:
        with open(argv[1], "wb") as f:
            f.write(CASES[argv[2]](*argv[3:]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
