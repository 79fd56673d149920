#!/usr/bin/env python3
"""The Debian package as a Debian user gets it.

  package_test.py build SOURCE_DIR BUILD_DIR [CMAKE_ARGS...]
      configures a release build of its own (RelWithDebInfo, warnings as errors, no tests) in
      BUILD_DIR with the system's default compiler (cc and c++, whatever CC and CXX say), builds
      it and makes the package with cpack: brindlow_*.deb and brindlow-dbgsym_*.ddeb.
  package_test.py lintian BUILD_DIR
      runs lintian --pedantic on both and fails on any finding not overridden (errors,
      warnings, and the info and pedantic notes too).
  package_test.py contents BUILD_DIR WORK_DIR
      unpacks the package into a scratch root (dpkg -x) and checks what is in it: the program
      stripped and hardened, its debug file, the data below /usr/share/brindlow (and the program
      finding it there), the manual page, the copyright and changelog, the icons, the desktop
      entry and its file types, and the size the package declares.
"""
import fcntl, glob, gzip, os, re, shutil, signal, struct, subprocess, sys, time

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def need(*tools):
    missing = [t for t in tools if not shutil.which(t)]
    if missing:
        print("FAIL: %s not installed (scripts/setup installs it)" % ", ".join(missing))
        sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def packages(build):
    debs = glob.glob(os.path.join(build, "brindlow_*.deb"))
    ddebs = glob.glob(os.path.join(build, "brindlow-dbgsym_*.ddeb"))
    if len(debs) != 1 or len(ddebs) != 1:
        print("FAIL: expected one .deb and one .ddeb in %s, found %s" % (build, debs + ddebs))
        sys.exit(1)
    return debs[0], ddebs[0]


def build(source, folder, cmake_args):
    need("cmake", "cpack", "ninja", "lintian", "rsvg-convert", "dpkg-shlibdeps", "file")
    started = time.monotonic()
    os.makedirs(folder, exist_ok=True)
    # One build of the folder at a time: a second run over the same folder (another ctest in
    # the same tree) would configure, relink and clean it under this one, and cpack would
    # find the program missing or half written. The lock is held until the packages are made.
    lock = open(os.path.join(folder, "package-build.lock"), "w")
    waited = time.monotonic()
    fcntl.flock(lock, fcntl.LOCK_EX)
    if time.monotonic() - waited > 1:
        print("waited %.0f s for another build of %s" % (time.monotonic() - waited, folder))
    try:
        return build_locked(source, folder, cmake_args, started)
    finally:
        lock.close()


def default_compilers():
    """The compilers a Debian user's build gets: cc and c++ (GCC unless the machine's
    alternatives say otherwise), named to CMake as such so that a folder configured earlier
    with another compiler is configured anew."""
    found = []
    for language, name in (("C", "cc"), ("CXX", "c++")):
        path = shutil.which(name)
        if not path:
            print("FAIL: no %s, the system's default compiler (scripts/setup installs it)" % name)
            sys.exit(1)
        found.append("-DCMAKE_%s_COMPILER=%s" % (language, path))
    return found


def build_locked(source, folder, cmake_args, started):
    log = os.path.join(folder, "package-build.log")
    steps = [
        ["cmake", "-S", source, "-B", folder, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DBRINDLOW_TESTS=OFF", "-DBRINDLOW_WERROR=ON", "-DBRINDLOW_SANITIZE="]
        + default_compilers() + cmake_args,
        ["cmake", "--build", folder],
    ]
    with open(log, "w") as out:
        for step in steps:
            out.write("$ %s\n" % " ".join(step))
            out.flush()
            if subprocess.run(step, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                print(open(log).read()[-8000:])
                print("FAIL: %s (the whole output: %s)" % (" ".join(step), log))
                return 1
    warnings = [l for l in open(log) if "warning:" in l]
    if warnings:
        print("".join(warnings[:20]))
        print("FAIL: the release build warns (%d lines)" % len(warnings))
        return 1
    # The build said it succeeded: what cpack packs must be there, or the fault is the build's
    # (said here with its output), not a missing file in cpack's words.
    program = os.path.join(folder, "bin", "brindlow")
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        print(open(log).read()[-8000:])
        print("FAIL: the release build ended well but made no %s (the whole output: %s)"
              % (program, log))
        return 1
    for old in glob.glob(os.path.join(folder, "brindlow*.deb")) + glob.glob(os.path.join(folder, "*.ddeb")):
        os.remove(old)
    made = run(["cpack", "-G", "DEB"], cwd=folder)
    print(made.stdout[-3000:], made.stderr[-3000:])
    if made.returncode != 0:
        print("FAIL: cpack")
        return 1
    packages(folder)
    print("built and packaged in %.0f s" % (time.monotonic() - started))
    return 0


def lintian(folder):
    need("lintian")
    deb, ddeb = packages(folder)
    result = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                  "--fail-on", "error,warning,info,pedantic", deb, ddeb])
    findings = [l for l in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", l)]
    print(result.stdout)
    # Lintian's own notes (it runs as root here, say) are not findings about the package.
    print(result.stderr)
    if findings or result.returncode != 0:
        print("FAIL: lintian found %d things (exit %d)" % (len(findings), result.returncode))
        return 1
    print("lintian: nothing to report on %s and %s" % (os.path.basename(deb), os.path.basename(ddeb)))
    return 0


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def readelf(args, path):
    return run(["readelf"] + args + [path]).stdout


def check_program(root, ddeb_root):
    program = os.path.join(root, "usr/bin/brindlow")
    if not os.path.isfile(program) or os.path.islink(program):
        return fail("usr/bin/brindlow is not the program itself")
    if os.path.exists(os.path.join(root, "usr/libexec")):
        fail("something is still installed below usr/libexec")
    sections = readelf(["-S", "-W"], program)
    for gone in (".symtab", ".debug_info", ".comment"):
        if gone in sections:
            fail("the packaged program still has its %s section" % gone)
    if ".gnu_debuglink" not in sections:
        fail("the packaged program has no link to its debug file")
    notes = readelf(["-n"], program)
    build_id = re.search(r"Build ID: ([0-9a-f]+)", notes)
    if not build_id:
        return fail("the packaged program has no build id")
    build_id = build_id.group(1)
    debug = os.path.join(ddeb_root, "usr/lib/debug/.build-id", build_id[:2], build_id[2:] + ".debug")
    if not os.path.isfile(debug) or ".debug_info" not in readelf(["-S", "-W"], debug):
        fail("the dbgsym package holds no debug file for build id %s" % build_id)
    # Hardening as dpkg-buildflags gives it: PIE, read-only relocations bound at start-up,
    # stack protector, fortified calls.
    header = readelf(["-h"], program)
    dynamic = readelf(["-d", "-W"], program)
    segments = readelf(["-l", "-W"], program)
    symbols = readelf(["--dyn-syms", "-W"], program)
    if "DYN (Position-Independent Executable file)" not in header:
        fail("the program is not a position-independent executable")
    if "GNU_RELRO" not in segments:
        fail("the program has no read-only relocations (-z relro)")
    if not re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", dynamic):
        fail("the program does not bind at start-up (-z now)")
    if "__stack_chk_fail" not in symbols:
        fail("the program has no stack protector")
    if not re.search(r"__\w+_chk\b", symbols.replace("__stack_chk_fail", "")):
        fail("the program calls no fortified function (_FORTIFY_SOURCE)")


def check_data(root):
    data = os.path.join(root, "usr/share/brindlow")
    for path in ("strings/en.strings", "web/index.html", "images/ic_avatar_1.png",
                 "update.900.sql", "en.pdf", "zh-Hans.pdf"):
        if not os.path.isfile(os.path.join(data, path)):
            fail("usr/share/brindlow/%s is missing" % path)
    for stray in ("README.md", "desktop", "manual"):
        if os.path.exists(os.path.join(data, stray)):
            fail("usr/share/brindlow/%s is packaged" % stray)


def check_finds_its_data(root, work):
    """The unpacked program serves the upload page from usr/share/brindlow/web: run inside a
    network namespace of its own, reached over its loopback."""
    if os.geteuid() != 0 or not shutil.which("ip") or not shutil.which("curl"):
        print("SKIP: the program's own look-up of its data (needs root, ip and curl)")
        return
    ns = "bw-pkg-%d" % os.getpid()
    subprocess.run(["ip", "netns", "add", ns], check=True)
    server = None
    try:
        subprocess.run(["ip", "-n", ns, "link", "set", "lo", "up"], check=True)
        home = os.path.join(work, "home")
        env = {k: v for k, v in os.environ.items() if not k.startswith("BRINDLOW_")}
        env["PATH"] = os.path.join(root, "usr/bin") + ":" + env.get("PATH", "/usr/bin:/bin")
        server = subprocess.Popen(
            ["ip", "netns", "exec", ns, "brindlow", "--home", home, "--json", "--http-port", "0",
             "serve"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = server.stdout.readline()
        port = re.search(r'"port"\s*:\s*(\d+)', line)
        if not port:
            return fail("serve did not start: %r %s" % (line, server.stderr.read()[:2000]))
        page = run(["ip", "netns", "exec", ns, "curl", "-sS", "--max-time", "30",
                    "http://127.0.0.1:%s/" % port.group(1)])
        # The page and its texts (web/strings) both come from the data folder.
        if page.returncode != 0 or 'id="file-input"' not in page.stdout or "%title%" in page.stdout:
            fail("the unpacked program does not serve its page from usr/share/brindlow: %s %s"
                 % (page.stdout[:300], page.stderr[:300]))
        else:
            print("the unpacked program serves its page from usr/share/brindlow")
    finally:
        if server and server.poll() is None:
            server.send_signal(signal.SIGINT)
            try:
                server.wait(timeout=60)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        subprocess.run(["ip", "netns", "del", ns])


def check_manual_page(root):
    page = os.path.join(root, "usr/share/man/man1/brindlow.1.gz")
    if not os.path.isfile(page):
        return fail("usr/share/man/man1/brindlow.1.gz is missing")
    with gzip.open(page, "rt") as f:
        source = f.read()
    groff = run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=source)
    if groff.returncode != 0 or groff.stderr.strip():
        fail("groff warns about the manual page: %s" % groff.stderr[:2000])
    text = run(["groff", "-man", "-Tascii", "-P", "-cbou"], input=source,
               env=dict(os.environ, MANWIDTH="80")).stdout
    # Every command the program's own help lists has its part, with each of its options.
    program = os.path.join(root, "usr/bin/brindlow")
    usage = run([program, "help"]).stdout
    listed = re.search(r"\ncommands:\n(.*?)\n\n", usage, re.S)
    if not listed:
        return fail("`brindlow help` lists no commands: %s" % usage[:500])
    commands = re.findall(r"^  (\w+) ", listed.group(1), re.M)
    if "open" not in commands or len(commands) < 10:
        fail("`brindlow help` lists too few commands: %s" % commands)
    for command in commands:
        if not re.search(r"^   %s$" % command, text, re.M):
            fail("the manual page has no part for %s" % command)
        if command == "help":
            continue
        own = run([program, "help", command]).stdout
        for option in sorted(set(re.findall(r"^  (--[a-z-]+)", own, re.M))):
            if option not in text:
                fail("the manual page leaves out %s %s" % (command, option))
    for part in ("EXIT STATUS", "FILES", "Library/Caches/brindlow.log", "Documents/Received/",
                 "130", "--home DIR"):
        if part not in text:
            fail("the manual page leaves out %r" % part)


def check_documents(root, deb):
    doc = os.path.join(root, "usr/share/doc/brindlow")
    copyright = open(os.path.join(doc, "copyright")).read() if os.path.isfile(
        os.path.join(doc, "copyright")) else ""
    if not copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
        fail("usr/share/doc/brindlow/copyright is not in the machine-readable format")
    if not re.search(r"^Files: \*\nCopyright: .+\nLicense: Expat$", copyright, re.M) or \
            not re.search(r"^License: Expat\n Permission is hereby granted", copyright, re.M):
        fail("the copyright file does not give the licence of every file with its text")
    changelog = os.path.join(doc, "changelog.gz")
    if not os.path.isfile(changelog):
        return fail("usr/share/doc/brindlow/changelog.gz is missing")
    with open(changelog, "rb") as f:
        head = f.read(10)
    if head[4:8] != b"\0\0\0\0" or head[3] & 0x08:
        fail("changelog.gz carries a name or time stamp (gzip -n)")
    version = run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip()
    with gzip.open(changelog, "rt") as f:
        first = f.readline()
    if not first.startswith("brindlow (%s) " % version):
        fail("the changelog's newest entry is not version %s: %s" % (version, first))


def check_desktop(root, work):
    share = os.path.join(root, "usr/share")
    for size in (16, 24, 32, 48, 64, 128, 256):
        icon = os.path.join(share, "icons/hicolor/%dx%d/apps/brindlow.png" % (size, size))
        if not os.path.isfile(icon) or png_size(icon) != (size, size):
            fail("icons/hicolor/%dx%d/apps/brindlow.png is missing or not %d px" % (size, size, size))
    if not os.path.isfile(os.path.join(share, "icons/hicolor/scalable/apps/brindlow.svg")):
        fail("the scalable icon is missing")
    entry = os.path.join(share, "applications/brindlow.desktop")
    validate = run(["desktop-file-validate", entry])
    if validate.returncode != 0 or validate.stdout.strip():
        fail("desktop-file-validate: %s" % validate.stdout)
    types = re.search(r"^MimeType=(.*)$", open(entry).read(), re.M)
    types = [t for t in types.group(1).split(";") if t] if types else []
    for wanted in ("image/jpeg", "image/png", "video/mp4", "audio/mpeg", "text/vcard",
                   "application/pdf", "application/zip"):
        if wanted not in types:
            fail("the desktop entry does not take %s" % wanted)
    # Each by the name shared-mime-info gives it (an alias would not be matched by every desktop).
    for t in types:
        if not os.path.isfile("/usr/share/mime/%s.xml" % t):
            fail("%s is not a type shared-mime-info knows by that name" % t)
    # Once installed (the desktop database rebuilt, as the package's trigger does), the desktop
    # offers the program for a JPEG picture.
    apps = os.path.join(work, "applications")
    shutil.copytree(os.path.join(share, "applications"), apps)
    subprocess.run(["update-desktop-database", apps], check=True)
    xdg = os.path.join(work, "xdg")
    env = {"PATH": os.path.join(root, "usr/bin") + ":/usr/bin:/bin", "HOME": xdg,
           "XDG_DATA_DIRS": work + ":/usr/share", "XDG_DATA_HOME": os.path.join(xdg, "data"),
           "XDG_CONFIG_HOME": os.path.join(xdg, "config"), "XDG_CONFIG_DIRS": os.path.join(xdg, "etc")}
    gio = run(["gio", "mime", "image/jpeg"], env=env)
    if "brindlow.desktop" not in gio.stdout:
        fail("gio mime image/jpeg does not list the program: %s %s" % (gio.stdout, gio.stderr))


def check_installed_size(root, deb):
    declared = int(run(["dpkg-deb", "-f", deb, "Installed-Size"]).stdout.strip())
    total = 0
    files = 0
    folders = 0
    for folder, dirs, names in os.walk(root):
        folders += len(dirs)
        for name in names:
            path = os.path.join(folder, name)
            files += 1
            if not os.path.islink(path):
                total += os.path.getsize(path)
    kib = total / 1024
    # dpkg rounds each file up to a KiB; CPack counts a folder as the 4 KiB it takes on disk.
    if not (kib - 1 <= declared <= kib + files + 4 * folders + 1):
        fail("Installed-Size is %d KiB for %.0f KiB of files" % (declared, kib))


def contents(folder, work):
    need("dpkg-deb", "readelf", "groff", "desktop-file-validate", "update-desktop-database", "gio")
    deb, ddeb = packages(folder)
    shutil.rmtree(work, ignore_errors=True)
    root = os.path.join(work, "root")
    ddeb_root = os.path.join(work, "dbgsym")
    os.makedirs(root)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    subprocess.run(["dpkg-deb", "-x", ddeb, ddeb_root], check=True)
    check_program(root, ddeb_root)
    check_data(root)
    check_manual_page(root)
    check_documents(root, deb)
    check_desktop(root, work)
    check_installed_size(root, deb)
    check_finds_its_data(root, work)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("the package's contents are as a Debian user expects them")
    return 0


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "build" and len(sys.argv) >= 4:
        return build(sys.argv[2], sys.argv[3], sys.argv[4:])
    if mode == "lintian" and len(sys.argv) == 3:
        return lintian(sys.argv[2])
    if mode == "contents" and len(sys.argv) == 4:
        return contents(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
