#!/usr/bin/env python3
"""A stand-in hotspot station for the namespace tests.

    station_standin.py FOLDER ADDRESS PORT

Serves from FOLDER:
  GET /sclist?type=T&path=P    lists/T.json as it stands (404 when missing); while hold/list-T
                               exists and release/list-T does not, the answer waits
  GET /download?metadatatype=T&metadataid=ID&filetype=raw|thumbnail
                               files/ID or thumbs/ID; status/ID (or status/ID.thumbnail)
                               holds another status to answer with the same body; while
                               hold/ID exists and release/ID does not, the raw file stops
                               after its first half
  GET /relayserver/config/configs?...
                               the cloud configuration: relay.json as it stands, else one
                               that offers the station ("sc_use" on), for an application
                               whose relay host is set to this server
Every request is appended to FOLDER/requests.log (one path and query a line, written before
the answer). Prints "ready" once it listens.
"""
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

FOLDER = sys.argv[1]
LOCK = threading.Lock()


def log(line):
    with LOCK:
        with open(os.path.join(FOLDER, "requests.log"), "a") as out:
            out.write(line + "\n")


def safe(name):
    return name and "/" not in name and name not in (".", "..")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def wait_for_release(self, held):
        release = os.path.join(FOLDER, "release", held)
        deadline = time.monotonic() + 300
        while not os.path.isfile(release) and time.monotonic() < deadline:
            time.sleep(0.05)

    def answer(self, status, path, held=None):
        size = os.path.getsize(path)
        self.send_response(status)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        with open(path, "rb") as body:
            if held and os.path.isfile(os.path.join(FOLDER, "hold", held)):
                self.wfile.write(body.read(size // 2))
                self.wfile.flush()
                self.wait_for_release(held)
                self.wfile.write(body.read())
            elif size:
                self.connection.sendfile(body)

    def missing(self):
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        log(self.path)
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path in ("/sclist", "sclist"):
            name = query.get("type", "")
            path = os.path.join(FOLDER, "lists", name + ".json")
            if not safe(name) or not os.path.isfile(path):
                return self.missing()
            if os.path.isfile(os.path.join(FOLDER, "hold", "list-" + name)):
                self.wait_for_release("list-" + name)
            return self.answer(200, path)
        if url.path == "/relayserver/config/configs":
            path = os.path.join(FOLDER, "relay.json")
            if os.path.isfile(path):
                return self.answer(200, path)
            body = b'{"result":0,"configs":{"sc_use":true}}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if url.path == "/download":
            ident = query.get("metadataid", "")
            thumbnail = query.get("filetype") == "thumbnail"
            path = os.path.join(FOLDER, "thumbs" if thumbnail else "files", ident)
            if not safe(ident) or not os.path.isfile(path):
                return self.missing()
            status = 200
            status_file = os.path.join(FOLDER, "status", ident + (".thumbnail" if thumbnail else ""))
            if os.path.isfile(status_file):
                with open(status_file) as text:
                    status = int(text.read().strip())
            return self.answer(status, path, None if thumbnail else ident)
        return self.missing()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server((sys.argv[2], int(sys.argv[3])), Handler)
print("ready", flush=True)
server.serve_forever()
