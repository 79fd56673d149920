#!/usr/bin/env python3
"""Drives the upload page in headless Chromium over the DevTools protocol.

Usage: page_test.py URL DOCUMENTS_FOLDER [--screenshot FILE]

The server must already serve DOCUMENTS_FOLDER at URL, holding "hello.txt" ("hello") and an
empty folder "Photos". Only the Python standard library is used: the DevTools WebSocket is
spoken here directly. Exits 0 when every check passed, 1 with the failures otherwise.

Besides the page's own work, two attacks of another site's page are tried: a form of another
origin posted to the server, and a name of that site made to resolve to the server (DNS
rebinding, by the browser's host resolver rules).
"""

import base64
import http.server
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

TIMEOUT = 30.0
# A name of another site that the browser resolves to this machine, as a rebinding attacker
# would make its own name do.
REBOUND_NAME = "evil.example"


class WebSocket:
    def __init__(self, url):
        assert url.startswith("ws://")
        rest = url[5:]
        hostport, path = rest.split("/", 1)
        host, port = hostport.rsplit(":", 1)
        self.sock = socket.create_connection((host, int(port)), timeout=TIMEOUT)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   "Sec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(request.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise RuntimeError("WebSocket handshake failed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("WebSocket refused: " + head.decode(errors="replace"))

    def _exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("WebSocket closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def receive(self):
        message = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            mask = self._exact(4) if b1 & 0x80 else None
            payload = self._exact(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = b0 & 0x0F
            if opcode == 8:
                raise RuntimeError("WebSocket closed by the browser")
            if opcode in (0, 1, 2):
                message += payload
                if b0 & 0x80:
                    return message.decode()

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


class Page:
    def __init__(self, ws):
        self.ws = ws
        self.next_id = 0

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.receive())
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"script failed: {expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait(self, expression, what):
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            try:
                if self.eval(expression):
                    return True
            except RuntimeError as error:
                # A page that navigates while it is asked (a form posting itself) drops the
                # question: asked again on the next page.
                if "navigated or closed" not in str(error) and "context" not in str(error):
                    raise
            time.sleep(0.05)
        raise RuntimeError("timed out waiting for " + what)


def start_browser(profile):
    for name in ("chromium", "chromium-browser", "google-chrome"):
        binary = shutil.which(name)
        if binary:
            break
    else:
        raise RuntimeError("no Chromium found")
    process = subprocess.Popen(
        [binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
         f"--host-resolver-rules=MAP {REBOUND_NAME} 127.0.0.1",
         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if process.poll() is not None:
            raise RuntimeError("Chromium exited at start")
        if os.path.exists(port_file):
            lines = open(port_file).read().split()
            if lines:
                return process, int(lines[0])
        time.sleep(0.05)
    raise RuntimeError("Chromium did not open its DevTools port")


def start_other_site(html):
    """Serves one page from another origin (another port of loopback); answers the server."""
    body = html.encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):  # noqa: N802 - the base class names it
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    url, docs = sys.argv[1], sys.argv[2]
    screenshot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    work = tempfile.mkdtemp(prefix="brindlow-browser-")
    profile = os.path.join(work, "profile")
    os.mkdir(profile)
    process = None
    ws = None
    try:
        process, port = start_browser(profile)
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=TIMEOUT))
        target = next(t for t in targets if t.get("type") == "page")
        ws = WebSocket(target["webSocketDebuggerUrl"])
        page = Page(ws)
        page.call("Page.enable")
        page.call("Runtime.enable")
        page.call("DOM.enable")
        page.call("Page.navigate", url=url + "/")
        page.wait("document.body && document.body.dataset.loaded === '/'", "the first listing")

        rows = page.eval("[...document.querySelectorAll('#entries tr')].map(r => r.dataset.path)")
        check(rows == ["/hello.txt", "/Photos/"], f"the listing shows the folder's entries: {rows}")
        check(page.eval("document.title") == "Brindlow", "the page has its title")

        # Several files at once through the file chooser, with progress to the end.
        one = os.path.join(work, "one.txt")
        two = os.path.join(work, "two words.bin")
        with open(one, "w") as f:
            f.write("first file")
        with open(two, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024))
        node = page.call("DOM.querySelector", nodeId=page.call("DOM.getDocument")["root"]["nodeId"],
                         selector="#file-input")["nodeId"]
        page.call("DOM.setFileInputFiles", nodeId=node, files=[one, two])
        page.wait("document.querySelectorAll('#upload-list li.done').length === 2", "two uploads")
        check(page.eval("[...document.querySelectorAll('#upload-list progress')].every(p => p.value === 100)"),
              "each upload's progress reaches the end")
        page.wait("document.querySelector('tr[data-path=\"/two words.bin\"]') !== null", "the refreshed listing")
        check(open(os.path.join(docs, "one.txt")).read() == "first file", "the first upload is stored")
        check(os.path.getsize(os.path.join(docs, "two words.bin")) == 3 * 1024 * 1024,
              "the second upload is stored whole")

        # Drag and drop.
        page.eval("""(() => {
            const dt = new DataTransfer();
            dt.items.add(new File(['dropped text'], 'dropped.txt', {type: 'text/plain'}));
            document.body.dispatchEvent(new DragEvent('dragenter', {dataTransfer: dt, bubbles: true, cancelable: true}));
            document.body.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
            return true; })()""")
        page.wait("document.querySelector('tr[data-path=\"/dropped.txt\"]') !== null", "the dropped file")
        check(open(os.path.join(docs, "dropped.txt")).read() == "dropped text", "a dropped file is uploaded")
        check(not page.eval("document.body.classList.contains('dragging')"), "the drop hint is gone")

        # A new folder.
        page.eval("document.getElementById('new-folder').click()")
        page.wait("document.getElementById('prompt').open", "the folder dialog")
        page.eval("document.getElementById('prompt-input').value = 'Made'; "
                  "document.getElementById('prompt-ok').click()")
        page.wait("document.querySelector('tr[data-path=\"/Made/\"]') !== null", "the new folder")
        check(os.path.isdir(os.path.join(docs, "Made")), "the folder is created")

        # Rename and move a file into the new folder.
        page.eval("document.querySelector('tr[data-path=\"/hello.txt\"] button.rename').click()")
        page.wait("document.getElementById('prompt').open", "the rename dialog")
        check(page.eval("document.getElementById('prompt-input').value") == "/hello.txt",
              "the rename dialog offers the current path")
        page.eval("document.getElementById('prompt-input').value = '/Made/renamed.txt'; "
                  "document.getElementById('prompt-ok').click()")
        page.wait("document.querySelector('tr[data-path=\"/hello.txt\"]') === null", "the moved file to leave")
        check(open(os.path.join(docs, "Made", "renamed.txt")).read() == "hello", "the file is moved and renamed")

        # Into the folder, then download from there.
        page.eval("document.querySelector('tr[data-path=\"/Made/\"] a').click()")
        page.wait("document.body.dataset.loaded === '/Made/'", "the folder's listing")
        check(page.eval("[...document.querySelectorAll('#crumbs a')].map(a => a.textContent).join('/')")
              == "Documents/Made", "the path bar shows the folder")
        link = page.eval("document.querySelector('tr[data-path=\"/Made/renamed.txt\"] a').href")
        body = page.eval(f"fetch({json.dumps(link)}).then(r => r.text())")
        check(body == "hello", "the download link gives the file")
        check(page.eval("document.querySelector('tr[data-path=\"/Made/renamed.txt\"] a').hasAttribute('download')"),
              "files are offered as downloads")

        # A refused name shows the server's message.
        page.eval("document.getElementById('new-folder').click()")
        page.wait("document.getElementById('prompt').open", "the folder dialog")
        page.eval("document.getElementById('prompt-input').value = '.secret'; "
                  "document.getElementById('prompt-ok').click()")
        page.wait("!document.getElementById('toast').hidden && "
                  "document.getElementById('toast').classList.contains('error')", "the error message")
        check("is not allowed" in page.eval("document.getElementById('toast').textContent"),
              "a refused name shows why")
        check(not os.path.exists(os.path.join(docs, "Made", ".secret")), "the refused folder is not made")

        # Delete, after confirming.
        page.eval("document.querySelector('tr[data-path=\"/Made/renamed.txt\"] button.delete').click()")
        page.wait("document.getElementById('prompt').open", "the delete dialog")
        page.eval("document.getElementById('prompt-ok').click()")
        page.wait("document.querySelector('tr[data-path=\"/Made/renamed.txt\"]') === null", "the deleted file to go")
        check(not os.path.exists(os.path.join(docs, "Made", "renamed.txt")), "the file is deleted")
        check(not page.eval("document.getElementById('empty').hidden"), "an empty folder says so")

        # A narrow screen: nothing runs off the side.
        page.call("Emulation.setDeviceMetricsOverride", width=375, height=700, deviceScaleFactor=1, mobile=True)
        page.eval("location.hash = '#/'")
        page.wait("document.body.dataset.loaded === '/'", "the listing again")
        check(page.eval("document.documentElement.scrollWidth <= 375"), "the page fits a phone-sized screen")
        # A name that was taken: the server picks a numbered one, and the page says which.
        node = page.call("DOM.querySelector", nodeId=page.call("DOM.getDocument")["root"]["nodeId"],
                         selector="#file-input")["nodeId"]
        page.call("DOM.setFileInputFiles", nodeId=node, files=[one])
        page.wait("document.querySelectorAll('#upload-list li.done').length === 4", "the upload of a taken name")
        status = page.eval("[...document.querySelectorAll('#upload-list .upload-status')].pop().textContent")
        check("one (1).txt" in status, f"the upload shows the name it was saved under: {status}")
        check(open(os.path.join(docs, "one (1).txt")).read() == "first file", "the taken name was not replaced")
        page.eval("document.getElementById('new-folder').click()")
        page.wait("document.getElementById('prompt').open", "the folder dialog")
        page.eval("document.getElementById('prompt-input').value = 'Made'; "
                  "document.getElementById('prompt-ok').click()")
        page.wait("document.querySelector('tr[data-path=\"/Made (1)/\"]') !== null", "the numbered folder")
        toast = page.eval("document.getElementById('toast').textContent")
        check("Made (1)" in toast, f"a folder made under another name says which: {toast}")

        # Names other programs made: shown escaped, so none passes for another.
        with open(os.path.join(docs, "\u202eexe.txt"), "w") as f:
            f.write("reversed")
        with open(os.path.join(os.fsencode(docs), b"bad\xff.txt"), "w") as f:
            f.write("bad")
        page.eval("document.getElementById('refresh').click()")
        page.wait("document.querySelector('tr.unusable') !== null", "the odd names")
        shown = page.eval("document.querySelector('tr[data-path=\"/\\u202eexe.txt\"] a').textContent")
        check(shown == "\\u202eexe.txt", f"a bidi override is shown as an escape: {shown!r}")
        unusable = page.eval("document.querySelector('tr.unusable').textContent")
        check(unusable == "bad\\xff.txt", f"a name that is no valid text is shown escaped: {unusable!r}")

        # Another site's page posts a form to the server: refused, nothing deleted.
        victim = os.path.join(docs, "victim.txt")
        with open(victim, "w") as f:
            f.write("keep me")
        other = start_other_site(
            f'<form method="POST" action="{url}/delete"><input name="path" value="/victim.txt"></form>'
            '<script>document.forms[0].submit()</script>')
        try:
            page.call("Page.navigate", url=f"http://127.0.0.1:{other.server_address[1]}/")
            page.wait(f"location.href.startsWith({json.dumps(url + '/delete')}) && "
                      "document.readyState === 'complete'", "the form's post")
            answer = page.eval("document.body.innerText")
            check("own page" in answer, f"the server refuses another origin's form: {answer!r}")
            check(os.path.exists(victim), "another origin's form deleted nothing")
        finally:
            other.shutdown()

        # Another site's name made to resolve to the server: nothing is served under it, not
        # even to that site's own scripts, which would otherwise count as same-origin.
        port = url.rsplit(":", 1)[1]
        page.call("Page.navigate", url=f"http://{REBOUND_NAME}:{port}/")
        page.wait(f"location.host === '{REBOUND_NAME}:{port}' && document.readyState === 'complete'",
                  "the rebound name's page")
        check(page.eval("document.title") != "Brindlow", "the page is not served under another site's name")
        check("names and the addresses" in page.eval("document.body.innerText"),
              "the server says it answers only to its own names")
        listing = page.eval("fetch('/list?path=/').then(r => r.status)")
        check(listing == 421, f"the listing is not served under another site's name: {listing}")
        removal = page.eval("fetch('/delete', {method: 'POST', headers: {'Content-Type': "
                            "'application/x-www-form-urlencoded'}, body: 'path=/victim.txt'}).then(r => r.status)")
        check(removal == 421, f"no change is taken under another site's name: {removal}")
        check(os.path.exists(victim), "the rebound name deleted nothing")

        if screenshot:
            page.call("Emulation.setDeviceMetricsOverride", width=1100, height=800, deviceScaleFactor=1,
                      mobile=False)
            time.sleep(0.2)
            shot = page.call("Page.captureScreenshot", format="png")
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
    except Exception as error:  # noqa: BLE001 - every failure is reported, then the browser ends
        failures.append(f"{type(error).__name__}: {error}")
        print("FAIL " + failures[-1])
    finally:
        if ws:
            ws.close()
        if process:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
