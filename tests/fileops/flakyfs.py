#!/usr/bin/python3
# A FUSE file system whose files read differently each time they are opened
# (every byte is the number of the opening), standing in for a failing disk or
# a cable that flips bits: a copy read once and its source read again differ.
# / holds small.bin (64 KiB) and big.bin (2 MiB).
#   flakyfs.py MOUNTPOINT
import errno, os, stat, sys, threading, time
from fusepy import FUSE, FuseOSError, Operations

SIZES = {"/small.bin": 64 * 1024, "/big.bin": 2 * 1024 * 1024}

class FlakyFS(Operations):
    def __init__(self):
        self.now = time.time()
        self.opened = 0
        self.mutex = threading.Lock()

    def getattr(self, path, fh=None):
        base = dict(st_uid=os.getuid(), st_gid=os.getgid(), st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        if path == "/":
            return dict(base, st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_size=0)
        if path in SIZES:
            return dict(base, st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_size=SIZES[path])
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path != "/":
            raise FuseOSError(errno.ENOENT)
        return [".", ".."] + [p[1:] for p in SIZES]

    def open(self, path, flags):
        if path not in SIZES:
            raise FuseOSError(errno.ENOENT)
        with self.mutex:
            self.opened += 1
            return self.opened

    def read(self, path, size, offset, fh):
        end = min(offset + size, SIZES[path])
        return bytes([fh % 256]) * max(0, end - offset)

if __name__ == "__main__":
    FUSE(FlakyFS(), sys.argv[1], foreground=True, nothreads=True, ro=True)
