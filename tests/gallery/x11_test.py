#!/usr/bin/env python3
"""Drives the gallery program in a real X server (Xvfb) the way a person would: xdotool clicks a
button, types into a field (an accented letter too, as text through its control socket), wheels
and drags the table, presses Escape; then an xwd screenshot of the window must equal the frame
the program says it drew. Every press waits until the program has seen the pointer arrive over
its target (the control socket's "hovered"), and every step waits for what the program says,
never for a time.

usage: x11_test.py UI_GALLERY IMAGES_DIR WORK_DIR
"""
import os, struct, subprocess, sys, threading, time, zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from x11app import Display, fail, skip_unless  # noqa: E402
import x11app  # noqa: E402

# Only a bound on waiting for what the program says: the steps themselves wait for events.
PATIENCE_S = 120


def ask(path, request):
    return x11app.ask(path, request, PATIENCE_S)


def read_png(path):
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), (depth, ctype)
            bpp = 4 if ctype == 6 else 3
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(h):
        f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, bpp)])
        prev = line
    return w, h, rows

def read_xwd(path):
    data = open(path, "rb").read()
    hdr = struct.unpack(">25I", data[:100])
    header_size, width, height = hdr[0], hdr[4], hdr[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = hdr[7], hdr[11], hdr[12], hdr[19]
    assert bits_per_pixel == 32, bits_per_pixel
    off = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[off + y * bytes_per_line: off + y * bytes_per_line + width * 4]
        if byte_order == 0:
            rows.append([(line[x + 2], line[x + 1], line[x]) for x in range(0, width * 4, 4)])
        else:
            rows.append([(line[x + 1], line[x + 2], line[x + 3]) for x in range(0, width * 4, 4)])
    return width, height, rows

def main():
    gallery, images, work = sys.argv[1:4]
    if skip_unless(("Xvfb", "xdotool", "xwd")):
        return 0
    os.makedirs(work, exist_ok=True)
    display = Display()
    env = dict(display.env, SDL_VIDEODRIVER="x11", LC_ALL="C.UTF-8")
    program = None
    try:
        frame = os.path.join(work, "frame.png")
        control = os.path.join(work, "control.sock")
        if os.path.exists(control):
            os.unlink(control)
        program = subprocess.Popen([gallery, "--window", "--frame", frame, "--images", images, "--scale", "2",
                                    "--ui-control", control], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines, cond = [], threading.Condition()
        def reader():
            for line in program.stdout:
                with cond:
                    lines.append(line.strip())
                    cond.notify_all()
        threading.Thread(target=reader, daemon=True).start()
        def wait_for(pred, what, timeout=PATIENCE_S):
            end = time.time() + timeout
            with cond:
                while not any(pred(l) for l in lines):
                    if time.time() > end or program.poll() is not None:
                        fail("%s did not happen; output:\n%s" % (what, "\n".join(lines[-30:])))
                    cond.wait(0.1)
        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], env=env, check=True)
        wait_for(lambda l: l.startswith("control "), "the control socket")
        wait_for(lambda l: l.startswith("frame"), "first frame")
        wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--class", "ui_gallery"], env=env,
                             capture_output=True, text=True, check=True, timeout=PATIENCE_S).stdout.split()[0]
        def at(px, py):  # window pixels
            xdo("mousemove", "--window", wid, px, py)
        def seen_over(outlet):
            end = time.time() + PATIENCE_S
            while ask(control, {"cmd": "status"}).get("hovered") != outlet:
                if time.time() > end or program.poll() is not None:
                    fail("the pointer was not seen over %s" % outlet)
                time.sleep(0.02)
        # A click on the Send button runs its action.
        at(320, 412); seen_over("sendButton"); xdo("click", 1)
        wait_for(lambda l: l == "tap send", "tap on Send")
        # Typing into the field, an accented letter too.
        at(320, 508); seen_over("nameField"); xdo("click", 1)
        end = time.time() + PATIENCE_S
        while ask(control, {"cmd": "focus"}).get("outlet") != "nameField":
            if time.time() > end:
                fail("the field did not take the focus")
            time.sleep(0.02)
        # A key of the display's keymap, then an accented letter as text: the letter comes through
        # the control socket, the way the toolkit hands over text an input method or a keymap of
        # another language has made. xdotool could only type it by remapping a spare key for the
        # length of its delay, which a loaded machine misses, and a keymap with the letter on a key
        # of its own upsets the toolkit's key-name tables.
        xdo("type", "h")
        wait_for(lambda l: l == "text h", "typing h")
        ask(control, {"cmd": "type", "text": "\u00e9"})
        wait_for(lambda l: l == "text h\u00e9", "typing \u00e9")
        # To the table; wheel and drag scroll it.
        at(320, 780); seen_over("pushButton"); xdo("click", 1)
        wait_for(lambda l: l == "shown table", "the table shown")
        at(320, 600); seen_over("table")
        xdo("click", "--repeat", 3, 5)
        wait_for(lambda l: l.startswith("scrolled ") and int(l.split()[1]) > 0, "wheel scroll")
        before = max(int(l.split()[1]) for l in lines if l.startswith("scrolled "))
        at(320, 900); xdo("mousedown", 1)
        for y in range(880, 500, -40):
            at(320, y); time.sleep(0.02)
        time.sleep(0.3)
        xdo("mouseup", 1)
        wait_for(lambda l: l.startswith("scrolled ") and int(l.split()[1]) > before, "drag scroll")
        # Escape goes back.
        xdo("key", "Escape")
        wait_for(lambda l: l == "pop", "Escape pops")
        # A screenshot taken while no frame came (the scroll indicators fade for a while): it
        # shows the frame last written.
        shot = os.path.join(work, "window.xwd")
        end = time.time() + PATIENCE_S
        while True:
            before = ask(control, {"cmd": "status"})["frames_shown"]
            with open(shot, "wb") as out:
                subprocess.run(["xwd", "-id", wid, "-silent"], env=env, stdout=out, check=True)
            if ask(control, {"cmd": "status"})["frames_shown"] == before:
                break
            if time.time() > end:
                fail("the window never stopped drawing")
        fw, fh, frows = read_png(frame)
        xw, xh, xrows = read_xwd(shot)
        if (fw, fh) != (xw, xh):
            fail("screenshot %dx%d, frame %dx%d" % (xw, xh, fw, fh))
        diff = sum(1 for y in range(fh) for x in range(fw) if frows[y][x] != xrows[y][x])
        if diff > fw * fh // 1000:
            fail("screenshot differs from the drawn frame in %d pixels" % diff)
        print("PASS: %d pixels differ" % diff)
        return 0
    finally:
        if program and program.poll() is None:
            program.terminate()
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
        display.close()

if __name__ == "__main__":
    sys.exit(main())
