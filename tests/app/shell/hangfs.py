#!/usr/bin/python3
# A FUSE file system whose look-ups of the entries of /hang never return: the
# stand-in for a dead network mount. / holds the folder "hang"; "hang" lists
# the names "a" and "b", and a status look-up of either never returns (unless
# its caller is killed). Each such look-up is logged to LOG ("stuck <path>").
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

    def getattr(self, path, fh=None):
        if path in ("/", "/hang"):
            return self._dir()
        if path in ("/hang/a", "/hang/b"):
            with open(self.log, "a") as f:
                f.write("stuck %s\n" % path)
            # Never answers, unless the caller is killed (a hung network mount
            # lets a killed process go, too).
            while not fusepy._libfuse.fuse_interrupted():
                time.sleep(0.05)
            raise FuseOSError(errno.EINTR)
        raise FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        if path == "/":
            return [".", "..", "hang"]
        if path == "/hang":
            return [".", "..", "a", "b"]
        raise FuseOSError(errno.ENOENT)

    def statfs(self, path):
        return dict(f_bsize=4096, f_frsize=4096, f_blocks=1, f_bfree=0, f_bavail=0, f_files=3, f_ffree=0, f_namemax=255)

if __name__ == "__main__":
    FUSE(HangFS(sys.argv[2]), sys.argv[1], foreground=True, nothreads=False, ro=True, intr=True)
