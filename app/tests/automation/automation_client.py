#!/usr/bin/python3
"""A scripted client of the automation port.

argv[1] is the port; argv[2], when given, is the file that holds the port's token, which
then goes into the first line of each connection when that line is a JSON object that
carries no token of its own. Each line of standard input is one JSON step; what the server
answers is printed as "<connection>: <reply line>", one line each:
  {"open": "a"}                                 connect as "a"
  {"on": "a", "send": "<line>"}                 send a line and print the reply
  {"on": "a", "send": "<line>", "reply": false} send a line, expect no reply
  {"on": "a", "until": "<line>", "contains": "<text>", "timeout": 60}
                                                send again until the reply holds the text
  {"on": "a", "flood": 1048576}                 send one line of that many bytes
  {"on": "a", "raw": "<bytes>"}                 send text as it is, no line end added
  {"on": "a", "closed": true, "timeout": 30}    wait for the server to close ("CLOSED")
"""
import json
import socket
import sys
import time

port = int(sys.argv[1])
token = None
if len(sys.argv) > 2:
    with open(sys.argv[2], encoding="utf-8") as token_file:
        token = token_file.read().strip()
connections = {}
fresh = set()  # connections that have sent nothing yet


def with_token(name, line):
    if token is None or name not in fresh:
        return line
    fresh.discard(name)
    try:
        request = json.loads(line)
    except ValueError:
        return line
    if not isinstance(request, dict) or "token" in request:
        return line
    request["token"] = token
    return json.dumps(request)


def read_line(name, timeout):
    sock, reader = connections[name]
    sock.settimeout(timeout)
    try:
        line = reader.readline()
    except socket.timeout:
        return None
    except ConnectionResetError:
        return "CLOSED"
    return line.decode("utf-8", "replace").rstrip("\n") if line else "CLOSED"


def emit(name, text):
    print(f"{name}: {text}", flush=True)


for raw in sys.stdin:
    step = json.loads(raw)
    if "open" in step:
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        connections[step["open"]] = (sock, sock.makefile("rb"))
        fresh.add(step["open"])
        continue
    name = step["on"]
    sock = connections[name][0]
    timeout = step.get("timeout", 30)
    try:
        if "send" in step:
            sock.sendall(with_token(name, step["send"]).encode() + b"\n")
            if step.get("reply", True):
                emit(name, read_line(name, timeout) or "NO REPLY")
        elif "until" in step:
            deadline = time.monotonic() + timeout
            reply = None
            while time.monotonic() < deadline:
                sock.sendall(with_token(name, step["until"]).encode() + b"\n")
                reply = read_line(name, timeout)
                if reply is None or step["contains"] in reply or reply == "CLOSED":
                    break
                time.sleep(0.1)
            emit(name, reply or "NO REPLY")
        elif "raw" in step:
            fresh.discard(name)
            sock.sendall(step["raw"].encode())
        elif "flood" in step:
            # The server may answer and close before all of it is sent.
            fresh.discard(name)
            try:
                sock.sendall(b"x" * step["flood"] + b"\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            emit(name, read_line(name, timeout) or "NO REPLY")
        elif "closed" in step:
            # Whatever comes before the end is printed too: a refused peer gets nothing.
            while True:
                line = read_line(name, timeout)
                if line is None:
                    emit(name, "OPEN")
                    break
                emit(name, line)
                if line == "CLOSED":
                    break
    except (BrokenPipeError, ConnectionResetError):
        emit(name, "CLOSED")
