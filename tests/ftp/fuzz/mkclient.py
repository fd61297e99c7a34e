#!/usr/bin/env python3
# Writes the seeds of the client fuzz target (FtpClientFuzz.cpp) into the folder
# named: whole sessions in passive and active mode, replies cut into pieces,
# multi-line replies, a short download and a server that goes away mid-listing.
import os
import sys

SEND, READ, PASV, DATA, CLOSE_DATA, BULK, END = range(7)


class Script:
    def __init__(self, passive, known=None, cancel_at=0):
        first = 1 if passive else 0
        if known is not None:
            first |= 2 | ((known // 100) << 2)
        self.out = bytearray([first & 0xff, cancel_at])

    def send(self, text, piece=255):
        data = text.encode() if isinstance(text, str) else text
        for i in range(0, len(data), piece):
            chunk = data[i:i + piece]
            self.out += bytes([SEND, len(chunk)]) + chunk
        return self

    def read(self):
        self.out.append(READ)
        return self

    def answer(self, text, piece=255):
        return self.read().send(text, piece)

    def pasv(self):
        self.read().out.append(PASV)
        return self

    def data(self, payload):
        data = payload.encode() if isinstance(payload, str) else payload
        for i in range(0, len(data), 255):
            chunk = data[i:i + 255]
            self.out += bytes([DATA, len(chunk)]) + chunk
        return self

    def bulk(self, blocks):
        self.out += bytes([BULK, 1, blocks])
        return self

    def close_data(self):
        self.out.append(CLOSE_DATA)
        return self

    def end(self):
        self.out.append(END)
        return bytes(self.out)


LISTING = ("drwxr-xr-x 2 u g 4096 Jan  1 12:00 d\r\n"
           "-rw-r--r-- 1 u g 5 Jan  1 12:00 f\r\n"
           "lrwxrwxrwx 1 u g 1 Jan  1 12:00 l -> f\r\n"
           "01-05-23  12:00PM       <DIR>          dos dir\r\n")


def login(s, piece=255):
    s.send("220-Welcome\r\n220 ready\r\n", piece)
    s.answer("331 password please\r\n", piece)
    s.answer("230 logged in\r\n", piece)
    s.answer('257 "/home/u" is current\r\n', piece)
    s.answer("250 ok\r\n", piece)
    return s


def passive_transfer(s, command_reply, payload, final="226 done\r\n", piece=255):
    s.pasv()
    s.answer(command_reply, piece)
    s.data(payload).close_data()
    return s.send(final, piece)


def passive_session(piece=255, known=None, short=False, cancel_at=0):
    s = login(Script(True, known, cancel_at), piece)
    s.answer("200 type A\r\n", piece)
    passive_transfer(s, "150 listing\r\n", LISTING, piece=piece)
    s.answer("200 type I\r\n", piece)
    passive_transfer(s, "150 Opening (5 bytes)\r\n", "hello", piece=piece)
    passive_transfer(s, "150 Opening\r\n" if known is not None else "150 Opening (5 bytes)\r\n",
                     "hel" if short else "hello", piece=piece)
    s.pasv().answer("150 ok to send\r\n", piece).close_data().send("226 stored\r\n", piece)
    s.answer("213 5\r\n", piece)
    s.answer("221 bye\r\n", piece)
    return s.end()


def active_session():
    s = login(Script(False))
    s.answer("200 PORT ok\r\n")
    s.answer("200 type A\r\n")
    s.answer("150 listing\r\n").data(LISTING).close_data().send("226 done\r\n")
    s.answer("200 PORT ok\r\n").answer("200 type I\r\n")
    s.answer("150 Opening (5 bytes)\r\n").data("hello").close_data().send("226 done\r\n")
    s.answer("200 PORT ok\r\n")
    s.answer("150 Opening (5 bytes)\r\n").data("hello").close_data().send("226 done\r\n")
    s.answer("200 PORT ok\r\n")
    s.answer("150 ok\r\n").send("425 cannot open data connection\r\n")
    s.pasv().answer("150 ok\r\n").close_data().send("226 stored\r\n")
    s.answer("213 5\r\n").answer("221 bye\r\n")
    return s.end()


def dies_in_listing():
    s = login(Script(True))
    s.answer("200 type A\r\n")
    s.pasv().answer("150 listing\r\n").data(LISTING[:40]).bulk(8)
    return s.end()


def multi_line_and_blank():
    s = Script(True)
    s.send("220-first\r\n  220 not the end\r\n220 ready\r\n\r\n")
    s.answer("331-more\r\n331 password\r\n")
    s.answer("230 in\r\n")
    s.answer('257 "/a ""quoted"" dir"\r\n')
    s.answer("550 no\r\n")
    s.answer("200 A\r\n")
    s.pasv().answer("150 here\r\n226 together\r\n").data("").close_data()
    return s.end()


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    seeds = {
        "passive-session": passive_session(),
        "passive-session-in-pieces": passive_session(piece=3),
        "short-download-known-size": passive_session(known=500, short=True),
        "cancelled-download": passive_session(cancel_at=2),
        "active-session": active_session(),
        "dies-in-listing": dies_in_listing(),
        "multi-line-and-blank": multi_line_and_blank(),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
