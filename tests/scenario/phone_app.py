#!/usr/bin/env python3
"""The phone app, as a client of the camera written with python3's standard
library only: HTTP commands with the session cookie, the live view on the
video socket and the message channel.

  phone_app.py --http PORT --video PORT --msg PORT --out DIR first
      session, refusals, login, settings, live view, a time range, delete,
      format, then the reboot
  phone_app.py --http PORT --out DIR again
      after the reboot: the saved setting, then logout

Prints one line per step; exits 1 at the first step that does not answer as
the app expects.
"""
import argparse
import calendar
import http.client
import json
import os
import re
import socket
import sys
import time

ERR_SESSION = 0x7700003D  # no session, or not logged in
ERR_BODY = 0x7700003A  # the body is not the command's record
ERR_PASSWORD = 132  # wrong user name or password
ERR_BUSY = 0x77000056  # files are being deleted or the card formatted


def signed(code):
    return code - (1 << 32) if code >= 1 << 31 else code


class Fail(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Fail(what)


class Camera:
    def __init__(self, port):
        self.port = port
        self.session = None

    def request(self, method, path, body=None, session=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        headers = {}
        if session:
            headers["Cookie"] = "SessionID=" + session
        if body is not None:
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=body, headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        cookie = resp.getheader("Set-Cookie") or ""
        conn.close()
        return resp.status, data, cookie

    def cmd(self, name, body=None, session="own"):
        """The reply record of a command: (errcode, data)."""
        sid = self.session if session == "own" else session
        text = None if body is None else (body if isinstance(body, str) else json.dumps(body))
        _, data, _ = self.request("POST" if text is not None else "GET", "/cmd.cgi?cmd=" + name, text, sid)
        try:
            reply = json.loads(data)
        except ValueError:
            raise Fail("%s answered %r" % (name, data[:300]))
        return reply["errcode"], reply["data"]

    def ok(self, name, body=None):
        code, data = self.cmd(name, body)
        check(code == 0, "%s answered %s: %s" % (name, code, data))
        return json.loads(data) if data else None

    def new_session(self):
        _, data, cookie = self.request("GET", "/cmd.cgi?cmd=API_RequestSessionID")
        m = re.search(r"SessionID=(s[0-9A-Za-z]{30})", cookie)
        check(m is not None, "no session cookie: %r %r" % (cookie, data))
        check(json.loads(json.loads(data)["data"])["acSessionId"] == m.group(1), "session id differs from cookie")
        self.session = m.group(1)
        return self.session

    def login(self, password="tovek"):
        return self.cmd("API_RequestCertificate",
                        {"user": "admin", "password": password, "uid": "phone-scenario", "level": 0})

    def setting(self, key):
        data = self.ok("API_GeneralQuery", {"keys": [{"key": key}]})
        for row in data["int_params"] + data["string_params"]:
            if row["key"] == key:
                return row["value"]
        raise Fail("no value for " + key)

    def playback(self):
        """The playback list; None while the camera deletes or formats."""
        code, data = self.cmd("APP_PlaybackListReq")
        if code == signed(ERR_BUSY):
            return None
        check(code == 0, "APP_PlaybackListReq answered %s: %s" % (code, data))
        return json.loads(data)["file"] if data else []  # an empty card answers empty data

    def download(self, name, path):
        status, data, _ = self.request("GET", "/" + name, session=self.session)
        check(status == 200, "download of %s: HTTP %d %r" % (name, status, data[:200]))
        with open(path, "wb") as f:
            f.write(data)
        return len(data)


def step(text):
    print(text, flush=True)


def live_view(port, seconds, path):
    """Keeps the frames of the live view for a while, without their 8-byte
    headers (0A 0B 0C, type, big-endian length); the number of frames."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    raw = bytearray()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.1, end - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        raw += chunk
    sock.close()
    frames, at, out = 0, 0, bytearray()
    while at + 8 <= len(raw):
        check(raw[at:at + 3] == b"\x0a\x0b\x0c" and raw[at + 3] <= 3, "bad stream header at %d" % at)
        length = int.from_bytes(raw[at + 4:at + 8], "big")
        if at + 8 + length > len(raw):
            break  # the last frame was cut by the end of the viewing
        out += raw[at + 8:at + 8 + length]
        at += 8 + length
        frames += 1
    with open(path, "wb") as f:
        f.write(out)
    return frames


def message(sock, msgid, seconds):
    """The first message of that id on the message channel (each a JSON
    text behind which one NUL byte follows)."""
    buf = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        sock.settimeout(max(0.1, end - time.monotonic()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        check(chunk, "the message channel closed")
        buf += chunk
        while b"\0" in buf:
            text, buf = buf.split(b"\0", 1)
            msg = json.loads(text)
            if msg["msgid"] == msgid:
                return msg
    raise Fail("no %s on the message channel in %d s" % (msgid, seconds))


def first(args):
    cam = Camera(args.http)
    # Refusals change nothing: no session, a wrong password (which also
    # ends the session), a body that is not the command's record.
    code, _ = cam.cmd("API_GetMailboxData", session=None)
    check(code == signed(ERR_SESSION), "a command without session answered %d" % code)
    cam.new_session()
    wrong = cam.session
    code, _ = cam.login("not-the-password")
    check(code == ERR_PASSWORD, "a wrong password answered %d" % code)
    _, _, cookie = cam.request("GET", "/cmd.cgi?cmd=API_RequestSessionID", session=wrong)
    check("SessionID=" in cookie, "the session of a wrong password lives on")
    cam.new_session()
    code, _ = cam.cmd("API_RequestCertificate", '{"user":"admin"}')
    check(code == signed(ERR_BODY), "a login without password answered %d" % code)
    code, _ = cam.cmd("API_GeneralQuery", {"keys": [{"key": "speaker_turn"}]})
    check(code == signed(ERR_SESSION), "a query before the login answered %d" % code)
    code, data = cam.login()
    check(code == 0, "login answered %d %s" % (code, data))
    step("logged in")

    before = cam.setting("speaker_turn")
    for body in ['{"int_params":[{"key":"speaker_turn","value":"55"}],"string_params":[]}',
                 '{"int_params":[{"key":"speaker_turn","value":55}]}', '{"int_params":[', "{}"]:
        code, _ = cam.cmd("API_GeneralSave", body)
        check(code == signed(ERR_BODY), "save of %s answered %d" % (body, code))
    check(cam.setting("speaker_turn") == before, "a refused save changed the setting")
    cam.ok("API_GeneralSave", {"int_params": [{"key": "speaker_turn", "value": 55}], "string_params": []})
    check(cam.setting("speaker_turn") == 55, "the saved value does not read back")
    step("speaker_turn %s saved as 55" % before)

    frames = live_view(args.video, 10, os.path.join(args.out, "live.h264"))
    check(frames >= 30, "%d frames of live view in 10 s" % frames)
    step("live view: %d frames" % frames)

    # The message channel: with the app listening there, a photo taken by
    # the camera's button comes as an event message at once (the test
    # presses the button once this file exists).
    sock = socket.create_connection(("127.0.0.1", args.msg), timeout=10)
    open(os.path.join(args.out, "msg-ready"), "w").close()
    event = message(sock, "MSG_EventOccured", 120)
    sock.close()
    photo = json.loads(event["data"])["imgname"]
    size = cam.download(photo, os.path.join(args.out, "event.jpg"))
    step("message channel: %s %s, photo %d bytes" % (event["msgid"], event["data"], size))

    # A time range over two recordings: from the middle of one into the
    # middle of the next, as one MP4.
    rows = sorted((f for f in cam.playback() or [] if re.fullmatch(r"[0-9]{14}_[1-9][0-9]*\.mp4", f["name"])),
                  key=lambda f: int(f["starttime"]))
    pair = None
    for a, b in zip(rows, rows[1:]):
        if int(b["starttime"]) - int(a["endtime"]) <= 1:
            pair = (a, b)
            break
    check(pair is not None, "no two recordings in a row: %s" % [f["name"] for f in rows])
    a, b = pair
    start = int(a["starttime"]) + 1
    length = int(b["endtime"]) - 1 - start
    # The lock name's time is the recordings' own (their names' time text).
    lock = "L_%s_%d.mp4" % (time.strftime("%Y%m%d%H%M%S", time.gmtime(name_time(a["name"]) + 1)), length)
    size = cam.download(lock, os.path.join(args.out, "range.mp4"))
    step("range %s over %s and %s: %d bytes, %d s" % (lock, a["name"], b["name"], size, length))
    with open(os.path.join(args.out, "range.txt"), "w") as f:
        f.write("%d\n" % length)

    # Delete the newest closed recording but one (the newest may be in use).
    gone = rows[-2]["name"]
    cam.ok("APP_DeleteEvent", {"file": [gone]})
    wait(lambda: none_listed(cam, {gone}), 60, gone + " still listed")
    with open(os.path.join(args.out, "deleted.txt"), "w") as f:
        f.write(gone + "\n")
    step("deleted " + gone)

    old = {f["name"] for f in rows}
    cam.ok("API_MmcFormat")
    wait(lambda: none_listed(cam, old), 120, "recordings listed after the format")
    step("card formatted")

    cam.ok("API_Reboot")
    step("reboot asked")


def again(args):
    cam = Camera(args.http)
    cam.new_session()
    code, data = cam.login()
    check(code == 0, "login after the reboot answered %d %s" % (code, data))
    check(cam.setting("speaker_turn") == 55, "speaker_turn is not 55 after the reboot")
    step("speaker_turn still 55")
    cam.ok("API_Logout")
    code, _ = cam.cmd("API_GetMailboxData")
    check(code == signed(ERR_SESSION), "after the logout the session answered %d" % code)
    step("logged out")


def none_listed(cam, names):
    """True when the playback list holds none of the names (False while the
    camera is busy deleting or formatting and answers no list)."""
    files = cam.playback()
    return files is not None and not names & {f["name"] for f in files}


def name_time(name):
    return calendar.timegm(time.strptime(name[:14], "%Y%m%d%H%M%S"))


def wait(pred, seconds, what):
    end = time.monotonic() + seconds
    while not pred():
        check(time.monotonic() < end, what)
        time.sleep(0.5)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--http", type=int, required=True)
    p.add_argument("--video", type=int)
    p.add_argument("--msg", type=int)
    p.add_argument("--out", required=True)
    p.add_argument("phase", choices=["first", "again"])
    args = p.parse_args()
    try:
        (first if args.phase == "first" else again)(args)
    except Fail as e:
        print("FAIL: %s" % e, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
