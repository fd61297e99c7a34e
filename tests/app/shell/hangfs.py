#!/usr/bin/python3
# A FUSE file system whose look-ups of the entries of /hang never return, and
# whose reads of the files of /slow never return: stand-ins for a dead network
# mount. / holds the folders "hang" and "slow". "hang" lists the names "a" and
# "b", and a status look-up of either never returns (unless its caller is
# killed); each such look-up is logged to LOG ("stuck <path>"). "slow" holds
# the files "f.tar" and "g.bin", whose status and opening answer at once but
# whose reads never do; each read is logged ("reading <path>").
#   hangfs.py MOUNTPOINT LOG
import ctypes, errno, os, stat, sys, threading, time
import fusepy
from fusepy import FUSE, FuseOSError, Operations

# Mounted with "intr": a look-up whose caller got a fatal signal is told so.
fusepy._libfuse.fuse_interrupted.restype = ctypes.c_int

class HangFS(Operations):
    def __init__(self, log):
        self.log = log
        self.now = time.time()

    def _dir(self):
        return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, st_uid=os.getuid(), st_gid=os.getgid(),
                    st_size=0, st_atime=self.now, st_mtime=self.now, st_ctime=self.now)

    SLOW_FILES = ("/slow/f.tar", "/slow/g.bin")
    SLOW_SIZE = 10240

    def _hang(self, what, path):
        with open(self.log, "a") as f:
            f.write("%s %s\n" % (what, path))
        # Never answers, unless the caller is killed (a hung network mount
        # lets a killed process go, too).
        while not fusepy._libfuse.fuse_interrupted():
            time.sleep(0.05)
        raise FuseOSError(errno.EINTR)

    def getattr(self, path, fh=None):
        if path in ("/", "/hang", "/slow"):
            return self._dir()
        if path in ("/hang/a", "/hang/b"):
            self._hang("stuck", path)
        if path in self.SLOW_FILES:
            return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1, st_uid=os.getuid(), st_gid=os.getgid(),
                        st_size=self.SLOW_SIZE, st_atime=self.now, st_mtime=self.now, st_ctime=self.now)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path == "/":
            return [".", "..", "hang", "slow"]
        if path == "/hang":
            return [".", "..", "a", "b"]
        if path == "/slow":
            return [".", "..", "f.tar", "g.bin"]
        raise FuseOSError(errno.ENOENT)

    def open(self, path, flags):
        if path not in self.SLOW_FILES:
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        self._hang("reading", path)

    def getxattr(self, path, name, position=0):
        raise FuseOSError(errno.ENODATA)

    def listxattr(self, path):
        return []

    def statfs(self, path):
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=1, f_bfree=0, f_bavail=0, f_files=3, f_ffree=0, f_namemax=255)

if __name__ == "__main__":
    FUSE(HangFS(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, ro=True, intr=True)
