#!/usr/bin/env python3
"""The plug-ins in the real frameserver hosts, against the omfsrc tool.

    hosts_check.py prepare HOSTS RUNTIME
    hosts_check.py avs RUNTIME PLUGIN OMFSRC FIXTURE WORK
    hosts_check.py avs-errors RUNTIME PLUGIN OMFSRC FIXTURES WORK
    hosts_check.py vs RUNTIME PLUGIN OMFSRC FIXTURE WORK
    hosts_check.py vs-errors RUNTIME PLUGIN OMFSRC FIXTURES WORK
    hosts_check.py autoload RUNTIME AVS_PLUGIN VS_PLUGIN OMFSRC FIXTURE WORK
    hosts_check.py composition RUNTIME AVS_PLUGIN VS_PLUGIN OMFSRC FIXTURE WORK

`prepare` copies the hosts folder into the build tree: a copy that went
through a plain file copy may hold its library symlinks as small text files
naming their target, and those are made links again.

Every check compares bytes the host wrote with bytes `omfsrc` wrote (frames
--format raw, audio, media --json, info --report): the tool and the
plug-ins share the library, but the host's side goes through the host's own
frame allocation, argument passing and threads.  Exit 0 when everything
matches; otherwise each mismatch is printed and the exit status is 1.
"""
import json
import os
import shutil
import struct
import subprocess
import sys

failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def run(cmd, cwd=None, env=None):
    return subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=300)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def prepare(hosts, runtime):
    stamp = os.path.join(runtime, ".prepared")
    if os.path.exists(stamp):
        return 0
    if os.path.exists(runtime):
        shutil.rmtree(runtime)
    shutil.copytree(hosts, runtime, symlinks=True)
    for root, dirs, files in os.walk(runtime):
        os.chmod(root, 0o755)
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            os.chmod(path, os.stat(path).st_mode | 0o200)
            if os.path.getsize(path) < 256 and ".so" in name:
                target = read(path).decode("ascii", "replace").strip()
                if "/" not in target and os.path.isfile(os.path.join(root, target)):
                    os.remove(path)
                    os.symlink(target, path)
    open(stamp, "w").close()
    return 0


class Tool:
    def __init__(self, omfsrc, work):
        self.omfsrc = omfsrc
        self.work = work

    def frames(self, fixture, name, *args):
        out = os.path.join(self.work, name + ".cli.raw")
        r = run([self.omfsrc, "frames", fixture, "--format", "raw", "-q", "-o", out] + list(args))
        return read(out) if r.returncode == 0 else None

    def audio(self, fixture, media):
        """The samples of `omfsrc audio` (the WAVE file's data chunk)."""
        out = os.path.join(self.work, "cli_%d.wav" % media)
        r = run([self.omfsrc, "audio", fixture, "--media", str(media), "-o", out])
        if r.returncode != 0:
            return None
        return wave_data(read(out))

    def composition_audio(self, fixture, composition, track=None):
        """The float samples of `omfsrc audio --composition` (the mix, or one
        track). A track that holds its media's samples unchanged keeps their
        integer type in the file: as float (s / 2^(bits-1)) it is what the
        plug-ins serve."""
        out = os.path.join(self.work, "cli_comp%d_%s.wav" % (composition, track or "mix"))
        which = ["--track", str(track)] if track else ["--mix"]
        r = run([self.omfsrc, "audio", fixture, "--composition", str(composition), "-o", out] + which)
        if r.returncode != 0:
            return None
        return wave_float(read(out))

    def timeline(self, fixture, composition):
        r = run([self.omfsrc, "timeline", fixture, "--composition", str(composition), "--json"])
        return json.loads(r.stdout) if r.returncode == 0 else None

    def media(self, fixture, cwd=None):
        r = run([self.omfsrc, "media", fixture, "--json"], cwd=cwd)
        return json.loads(r.stdout) if r.returncode == 0 else None

    def info(self, fixture, *args):
        r = run([self.omfsrc, "info", fixture, "--json"] + list(args))
        return json.loads(r.stdout) if r.returncode == 0 else None


def wave_data(wav):
    """The data chunk of a RIFF/RF64 WAVE file."""
    at = 12
    while at + 8 <= len(wav):
        cid, size = wav[at:at + 4], struct.unpack("<I", wav[at + 4:at + 8])[0]
        if cid == b"data":
            return wav[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    return None


def wave_float(wav):
    """The data chunk of a WAVE file as 32-bit float samples: float data as
    it is, 16- and 24-bit integers over 2^15 and 2^23."""
    data = wave_data(wav)
    at, tag, bits = 12, 3, 32
    while at + 8 <= len(wav):
        cid, size = wav[at:at + 4], struct.unpack("<I", wav[at + 4:at + 8])[0]
        if cid == b"fmt ":
            tag = struct.unpack("<H", wav[at + 8:at + 10])[0]
            bits = struct.unpack("<H", wav[at + 22:at + 24])[0]
            break
        at += 8 + size + (size & 1)
    if data is None or tag == 3 or tag == 0xFFFE and bits == 32:
        return data
    if bits == 16:
        values = struct.unpack("<%dh" % (len(data) // 2), data)
        return struct.pack("<%df" % len(values), *[v / 32768.0 for v in values])
    if bits == 24:
        values = [int.from_bytes(data[i:i + 3], "little", signed=True) for i in range(0, len(data) - 2, 3)]
        return struct.pack("<%df" % len(values), *[v / 8388608.0 for v in values])
    return data


def served(native, native_type, host_type, width, height, depth=8):
    """The tool's native picture(s) in the frameserver type the plug-in serves.

    Layout changes only (row order, byte order, planes), plus the two
    conversions the plug-in documents for media it has no host type for:
    deeper samples rounded to 8 bits, and 4:4:4 chroma taken to 4:2:2 by a
    [1 2 1] / 4 filter centred on the even samples (edges repeated).
    """
    if native_type == host_type:
        return native
    w, h = width, height
    out = bytearray()

    def samples(buf, at, count, wide):
        if not wide:
            return buf[at:at + count]
        return struct.unpack("<%dH" % count, buf[at:at + 2 * count])

    def to_byte(v, shift):
        if shift == 0:
            return min(v, 255)
        return min((v + (1 << (shift - 1))) >> shift, 255)

    if native_type in ("RGB24", "RGBA32") and host_type in ("BGR24", "BGR32"):
        bpp = 3 if native_type == "RGB24" else 4
        size = w * h * bpp
        for f in range(0, len(native), size):
            picture = native[f:f + size]
            for r in range(h - 1, -1, -1):
                row = picture[r * w * bpp:(r + 1) * w * bpp]
                for x in range(w):
                    px = row[x * bpp:(x + 1) * bpp]
                    out += bytes((px[2], px[1], px[0])) + (bytes((px[3],)) if bpp == 4 else b"")
        return bytes(out)
    if native_type == "YUV422P8" and host_type == "YV12":
        cw = (w + 1) // 2
        size = w * h + 2 * cw * h
        for f in range(0, len(native), size):
            p = native[f:f + size]
            y, u, v = p[:w * h], p[w * h:w * h + cw * h], p[w * h + cw * h:]
            out += y
            for plane in (v, u):
                for r in range(0, h, 2):
                    out += plane[r * cw:r * cw + w // 2]
        return bytes(out)
    if native_type in ("YUV444P8", "YUV444P16", "YUV422P8", "YUV422P16") and host_type == "YUY2":
        wide = native_type.endswith("16")
        full = native_type.startswith("YUV444")
        cw = w if full else (w + 1) // 2
        bps = 2 if wide else 1
        size = (w * h + 2 * cw * h) * bps
        shift = max(depth - 8, 0) if wide else 0
        for f in range(0, len(native), size):
            p = native[f:f + size]
            for r in range(h):
                y = samples(p, r * w * bps, w, wide)
                cb = samples(p, (w * h + r * cw) * bps, cw, wide)
                cr = samples(p, (w * h + cw * h + r * cw) * bps, cw, wide)
                row = bytearray(2 * w)
                for x in range(w):
                    row[2 * x] = to_byte(y[x], shift)
                for k in range((w + 1) // 2):
                    e = 2 * k
                    if full:
                        left, right = max(e - 1, 0), min(e + 1, w - 1)
                        b = to_byte(cb[left] + 2 * cb[e] + cb[right], shift + 2)
                        c = to_byte(cr[left] + 2 * cr[e] + cr[right], shift + 2)
                    else:
                        b, c = to_byte(cb[k], shift), to_byte(cr[k], shift)
                    row[4 * k + 1] = b
                    if e + 1 < w:
                        row[4 * k + 3] = c
                out += row
        return bytes(out)
    raise SystemExit("no route from %s to %s" % (native_type, host_type))


# ----------------------------------------------------------------------------- AviSynth+

class Avs:
    def __init__(self, runtime, plugin, work):
        self.avsrun = os.path.join(runtime, "avisynthplus", "bin", "avsrun")
        self.plugin = plugin
        self.work = work

    def script(self, call):
        return 'LoadPlugin("%s")\n%s\n' % (self.plugin, call)

    def run(self, call, name, audio=False, cwd=None):
        """(info dict, frames bytes, audio bytes, error text or None)."""
        frames = os.path.join(self.work, name + ".avs.raw")
        samples = os.path.join(self.work, name + ".avs.pcm")
        for stale in (frames, samples):
            if os.path.exists(stale):
                os.remove(stale)
        cmd = [self.avsrun, "-e", self.script(call), "-o", frames]
        if audio:
            cmd += ["-a", samples]
        r = run(cmd, cwd=cwd)
        text = r.stdout.decode("utf-8", "replace")
        info = {}
        error = None
        for line in text.splitlines():
            if line.startswith("SCRIPT_ERROR: ") or "_ERROR" in line.split(":")[0]:
                error = line.split(": ", 1)[1] if ": " in line else line
            for part in line.split():
                if "=" in part:
                    k, v = part.split("=", 1)
                    info[k] = v
        if r.returncode != 0 and error is None:
            error = "avsrun exit %d: %s %s" % (r.returncode, text, r.stderr.decode("utf-8", "replace"))
        got_frames = read(frames) if os.path.exists(frames) and error is None else None
        got_audio = read(samples) if audio and os.path.exists(samples) and error is None else None
        return info, got_frames, got_audio, error


def quoted(path):
    if '"' in path:
        raise SystemExit("path with a quote: " + path)
    return '"%s"' % path


def without_index_line(report):
    """The report without the line a JFIF source adds on its first frame
    request (the host pulls frames; `info --report` does not)."""
    return b"".join(l for l in report.splitlines(True) if not l.startswith(b"1st JpegFrameIndex Read:"))


def check_avs(runtime, plugin, omfsrc, fixture, work):
    os.makedirs(work, exist_ok=True)
    tool = Tool(omfsrc, work)
    avs = Avs(runtime, plugin, work)
    name = os.path.basename(fixture)
    f = quoted(fixture)
    catalogue = tool.media(fixture) or {"media": []}
    pictures = [m["index"] for m in catalogue["media"] if m["kind"] == "picture" and m["servable"]]
    sounds = [m["index"] for m in catalogue["media"] if m["kind"] == "sound" and m["servable"]]

    def same_frames(call, label, *cli_args):
        media_args = list(cli_args[cli_args.index("--media"):][:2]) if "--media" in cli_args else []
        d = tool.info(fixture, *media_args)
        converted = d is not None and d["native_type"] != d["pixel_type"]
        if converted and "--levels" in cli_args:
            # The tool expands the native samples, the plug-in its converted
            # 8-bit picture: no byte-exact route between them.
            print("note: %s %s: levels on converted media not compared" % (name, label))
            return None
        want = tool.frames(fixture, label, *cli_args)
        if want is not None and converted:
            depth = d.get("descriptor", {}).get("componentWidth", 8) or 8
            want = served(want, d["native_type"], d["pixel_type"], d["width"], d["height"], depth)
        elif want is not None and d is not None and d["pixel_type"] == "YV12" and \
                len(want) == d["frames"] * d["width"] * d["height"] * 2:
            # 4:2:2 MPEG-2 (IMX): the tool writes every chroma row, the plug-in YV12.
            want = served(want, "YUV422P8", "YV12", d["width"], d["height"])
        info, got, _, error = avs.run(call, label)
        if want is None:
            if error is None:
                fail("%s %s: the tool serves no frames but the host opened the clip" % (name, label))
            return None
        if error is not None:
            fail("%s %s: host error: %s" % (name, label, error))
        elif got != want:
            fail("%s %s: host frames (%d bytes) differ from omfsrc frames (%d bytes)"
                 % (name, label, len(got or b""), len(want)))
        return info

    info = same_frames("OMFInput(%s)" % f, "default")
    if info is not None:
        want = tool.info(fixture)
        for key, expected in (("width", want["width"]), ("height", want["height"]),
                              ("num_frames", want["frames"]),
                              ("fps", "%d/%d" % (want["fps_num"], want["fps_den"]))):
            if info.get(key) != str(expected):
                fail("%s: host says %s=%s, omfsrc info %s" % (name, key, info.get(key), expected))
        for order in (0, 1):
            same_frames("OMFInput(%s, order=%d)" % (f, order), "order%d" % order,
                        "--order", str(order))
        same_frames("OMFInput(%s, levels=1)" % f, "levels", "--levels")
        # Two threads asking for frames: the same bytes as one.
        _, one, _, _ = avs.run("OMFInput(%s)" % f, "single")
        _, two, _, error = avs.run("OMFInput(%s).Prefetch(2)" % f, "prefetch")
        if error is not None or two != one:
            fail("%s: Prefetch(2) gives other frames (%s)" % (name, error))
        # The same with the host calling one instance from both threads at once.
        _, nice, _, error = avs.run('SetFilterMTMode("OMFInput", 1)\nOMFInput(%s).Prefetch(2)' % f, "nice")
        if error is not None or nice != one:
            fail("%s: concurrent calls (MT_NICE_FILTER) give other frames (%s)" % (name, error))
        # The info report, written where the tool writes it (the current directory).
        host_dir, tool_dir = os.path.join(work, "report_host"), os.path.join(work, "report_tool")
        for d in (host_dir, tool_dir):
            os.makedirs(d, exist_ok=True)
        avs.run("OMFInput(%s, info=1)" % f, "info", cwd=host_dir)
        run([omfsrc, "info", fixture, "--report"], cwd=tool_dir)
        reports = sorted(os.listdir(tool_dir))
        if not reports:
            fail("%s: omfsrc info --report wrote no report" % name)
        for report in reports:
            host_report = os.path.join(host_dir, report)
            if not os.path.exists(host_report):
                fail("%s: info=1 wrote no %s" % (name, report))
            elif without_index_line(read(host_report)) != read(os.path.join(tool_dir, report)):
                fail("%s: info=1 wrote another %s than omfsrc info --report" % (name, report))

    for media in pictures:
        same_frames("OMFInput(%s, media=%d)" % (f, media), "media%d" % media, "--media", str(media))
    for media in sounds:
        want = tool.audio(fixture, media)
        info, _, got, error = avs.run("OMFInput(%s, audio=%d)" % (f, media), "audio%d" % media,
                                      audio=True)
        if want is None:
            fail("%s: omfsrc audio --media %d failed" % (name, media))
        elif error is not None:
            fail("%s audio=%d: host error: %s" % (name, media, error))
        elif got != want:
            fail("%s audio=%d: host samples (%d bytes) differ from omfsrc audio (%d bytes)"
                 % (name, media, len(got or b""), len(want)))
    return finish(work, "%s: AviSynth+ default, order, levels, info, %d picture media, %d sound media,"
                        " Prefetch(2) serialised and concurrent" % (name, len(pictures), len(sounds)))


def check_avs_errors(runtime, plugin, omfsrc, fixtures, work):
    os.makedirs(work, exist_ok=True)
    avs = Avs(runtime, plugin, work)
    many = quoted(os.path.join(fixtures, "omf2_many_media.omf"))
    cases = [
        ('OMFInput("%s")' % os.path.join(work, "no_such_file.omf"), "omfsOpenFile error: "),
        ("OMFInput(%s, media=99)" % many, "OMFInput: media 99 does not exist"),
        ("OMFInput()", "OMFInput: no file given"),
    ]
    for call, text in cases:
        _, _, _, error = avs.run(call, "error")
        if error is None or not error.startswith(text):
            fail("%s: host error %r, not %r" % (call, error, text))
    return finish(work, "AviSynth+ open failures give the plug-in's text")


# ----------------------------------------------------------------------------- VapourSynth

def y4m_parts(data):
    """(header fields, payload of every frame back to back).  Every frame of
    a stream has the same size, so the FRAME markers split it evenly."""
    if not data or not data.startswith(b"YUV4MPEG2"):
        return None, None
    end = data.index(b"\n")
    header = dict((f[0], f[1:]) for f in data[:end].decode().split()[1:])
    body = data[end + 1:]
    count = body.count(b"FRAME\n")
    if count == 0:
        return header, b""
    size = (len(body) - 6 * count) // count
    payload = bytearray()
    for k in range(count):
        at = k * (6 + size)
        if body[at:at + 6] != b"FRAME\n":
            return header, None
        payload += body[at + 6:at + 6 + size]
    return header, bytes(payload)


def vspipe_run(cmd, env=None):
    """Runs vspipe, again when it died of a signal after its last frame.

    vspipe R65 has a race at exit: the main thread frees the core while a
    worker thread may still be writing the last frame, and the process dies
    of SIGSEGV (shown with a one-frame std.BlankClip and no plug-in at all,
    about once in 300 runs under load).  What it wrote is then incomplete, so
    the run is repeated; a failure of ours does not end in a signal.
    """
    for _ in range(4):
        r = run(cmd, env=env)
        if r.returncode >= 0:
            return r
    return r


class Vs:
    def __init__(self, runtime, plugin, work):
        self.vspipe = os.path.join(runtime, "vapoursynth", "vspipe")
        self.plugin = plugin
        self.work = work

    def run(self, body, name, args, output="-"):
        """(stdout bytes, error text or None)."""
        script = os.path.join(self.work, name + ".vpy")
        with open(script, "w") as f:
            f.write("import sys\nimport vapoursynth as vs\ncore = vs.core\n")
            f.write("core.std.LoadPlugin(%r)\n" % self.plugin)
            f.write(body)
        r = vspipe_run([self.vspipe] + args + [script, output])
        if r.returncode != 0:
            return None, "exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace").strip())
        return r.stdout, None

    def printed(self, body, name):
        """What a script prints on standard error (it outputs a blank clip)."""
        script = os.path.join(self.work, name + ".vpy")
        with open(script, "w") as f:
            f.write("import sys\nimport vapoursynth as vs\ncore = vs.core\n")
            f.write("core.std.LoadPlugin(%r)\n" % self.plugin)
            f.write(body)
            f.write("core.std.BlankClip().set_output()\n")
        return vspipe_run([self.vspipe, "--info", script, "-"]).stderr.decode("utf-8", "replace")

    def source(self, call, name, args):
        return self.run("clip = %s\nclip.set_output()\n" % call, name, args)


def planar_rgb(raw, width, height):
    """RGB24 rows (R G B per pixel) as vspipe writes RGB planes: G, B, R (the
    order of planar GBR video), frame after frame."""
    size = width * height * 3
    out = bytearray()
    for f in range(0, len(raw), size):
        picture = raw[f:f + size]
        for c in (1, 2, 0):
            out += picture[c::3]
    return bytes(out)


def check_vs(runtime, plugin, omfsrc, fixture, work):
    os.makedirs(work, exist_ok=True)
    tool = Tool(omfsrc, work)
    vsp = Vs(runtime, plugin, work)
    name = os.path.basename(fixture)
    catalogue = tool.media(fixture) or {"media": []}
    pictures = [m["index"] for m in catalogue["media"] if m["kind"] == "picture" and m["servable"]]
    sounds = [m["index"] for m in catalogue["media"] if m["kind"] == "sound" and m["servable"]]

    def want_planes(label, *cli_args):
        """The tool's frames as the host's planes, and its y4m header (None for RGB)."""
        y4m = os.path.join(work, label + ".cli.y4m")
        r = run([omfsrc, "frames", fixture, "-q", "-o", y4m] + list(cli_args))
        if r.returncode == 0:
            return y4m_parts(read(y4m))
        raw = tool.frames(fixture, label, *cli_args)
        if raw is None:
            return None, None
        media_args = list(cli_args[cli_args.index("--media"):][:2]) if "--media" in cli_args else []
        d = tool.info(fixture, *media_args)
        native = d["native_type"]
        if native == "RGB24":
            return None, planar_rgb(raw, d["width"], d["height"])
        if native == "BGR24":  # unknown codec: the stored bytes, bottom-up BGR
            rgb = served(raw, "RGB24", "BGR24", d["width"], d["height"])  # the flip is its own inverse
            return None, planar_rgb(rgb, d["width"], d["height"])
        return None, None

    def same(call, label, *cli_args):
        header, want = want_planes(label, *cli_args)
        if want is None:
            _, error = vsp.source(call, label, [])
            if error is None:
                fail("%s %s: the tool serves no frames but the host opened the clip" % (name, label))
            return None
        got, error = vsp.source(call, label, [])
        if error is not None:
            fail("%s %s: host error: %s" % (name, label, error))
            return None
        if got != want:
            fail("%s %s: vspipe raw planes (%d bytes) differ from omfsrc frames (%d bytes)"
                 % (name, label, len(got), len(want)))
        if header is not None:
            y4m, error = vsp.source(call, label, ["-c", "y4m"])
            if error is not None or y4m_parts(y4m)[1] != want:
                fail("%s %s: vspipe y4m frames differ from omfsrc frames (%s)" % (name, label, error))
        return header

    f = repr(fixture)
    header = same("core.omf.Source(%s)" % f, "default")
    if header is not None or pictures:
        for order in (0, 1):
            same("core.omf.Source(%s, order=%d)" % (f, order), "order%d" % order, "--order", str(order))
        same("core.omf.Source(%s, levels=1)" % f, "levels", "--levels")
        for media in pictures:
            same("core.omf.Source(%s, media=%d)" % (f, media), "media%d" % media, "--media", str(media))
        # Frame properties against what the tool's y4m header says.
        if header is not None:
            printed = vsp.printed("clip = core.omf.Source(%s)\n"
                                  "p = clip.get_frame(min(1, clip.num_frames - 1)).props\n"
                                  "print(repr(dict((k, p[k]) for k in p.keys())), file=sys.stderr)\n" % f,
                                  "props")
            props = {}
            for line in printed.splitlines():
                if line.startswith("{"):
                    props = eval(line, {"__builtins__": {}})
            rate = header.get("F", "0:1").split(":")
            sar = header.get("A", "0:0").split(":")
            expected = {
                "_DurationNum": int(rate[1]), "_DurationDen": int(rate[0]),
                "_FieldBased": {"p": 0, "b": 1, "t": 2}.get(header.get("I", "p"), 0),
                "_ColorRange": 0 if header.get("X", "") == "COLORRANGE=FULL" else 1,
                "_Matrix": 6,
            }
            if sar[0] != "0":
                expected["_SARNum"], expected["_SARDen"] = int(sar[0]), int(sar[1])
            for key, value in expected.items():
                if props.get(key) != value:
                    fail("%s: frame property %s is %r, the tool's y4m header says %r"
                         % (name, key, props.get(key), value))
            if "_AbsoluteTime" not in props:
                fail("%s: no _AbsoluteTime" % name)
        # Default threads and one thread: the same bytes.
        default, _ = vsp.source("core.omf.Source(%s)" % f, "threads_default", [])
        one, error = vsp.source("core.omf.Source(%s)\ncore.num_threads = 1" % f, "threads_one", [])
        if default is not None and one != default:
            fail("%s: --threads 1 gives other frames than the default threads (%s)" % (name, error))

    # The listing, as omfsrc media --json gives it.
    printed = vsp.printed("print(core.omf.Media(%s), file=sys.stderr)\n" % f, "media")
    try:
        listing = json.loads(printed)
    except ValueError:
        listing = printed
    # vspipe runs a script in the script's folder, where a locator's
    # relative path is also looked for: the tool runs there too.
    if listing != tool.media(fixture, cwd=work):
        fail("%s: omf.Media differs from omfsrc media --json: %.300s" % (name, printed))

    for media in sounds:
        want = tool.audio(fixture, media)
        wav, error = vsp.run("a = core.omf.AudioSource(%s, media=%d)\na.set_output()\n" % (f, media),
                             "audio%d" % media, ["-c", "wav"])
        if want is None:
            fail("%s: omfsrc audio --media %d failed" % (name, media))
        elif error is not None:
            fail("%s AudioSource media=%d: host error: %s" % (name, media, error))
        elif wave_data(wav) != want:
            fail("%s AudioSource media=%d: vspipe samples (%d bytes) differ from omfsrc audio (%d bytes)"
                 % (name, media, len(wave_data(wav) or b""), len(want)))
    return finish(work, "%s: VapourSynth default, order, levels, %d picture media, %d sound media,"
                        " properties, threads" % (name, len(pictures), len(sounds)))


def check_vs_errors(runtime, plugin, omfsrc, fixtures, work):
    os.makedirs(work, exist_ok=True)
    vsp = Vs(runtime, plugin, work)
    missing = os.path.join(work, "no_such_file.omf")
    many = os.path.join(fixtures, "omf2_many_media.omf")
    cases = [
        ("core.omf.Source(%r)" % missing, "omf.Source: %s: no such file" % missing),
        ("core.omf.Source(%r, media=99)" % many, "omf.Source: %s: " % many),
        ("core.omf.Source(%r, composition=1)" % many, "omf.Source: %s: the file holds no composition" % many),
        ("core.omf.AudioSource(%r)" % missing, "omf.AudioSource: %s: no such file" % missing),
    ]
    for call, text in cases:
        _, error = vsp.source(call, "error", [])
        if error is None or text not in error:
            fail("%s: host error %r does not hold %r" % (call, error, text))
    return finish(work, "VapourSynth errors name the function, the file and the reason")


# ----------------------------------------------------------------------------- autoloading

def check_autoload(runtime, avs_plugin, vs_plugin, omfsrc, fixture, work):
    """Both plug-ins copied alone (no build tree beside them) into the user's
    plug-in folders, which each host loads without a LoadPlugin call: a
    script then only names the function."""
    os.makedirs(work, exist_ok=True)
    home = os.path.join(work, "home")
    for folder, plugin in (("avisynth", avs_plugin), ("vapoursynth", vs_plugin)):
        d = os.path.join(home, ".local", "lib", folder)
        os.makedirs(d, exist_ok=True)
        shutil.copy(plugin, d)
    # VapourSynth on Linux takes its user folder from its configuration file.
    conf = os.path.join(home, ".config", "vapoursynth")
    os.makedirs(conf, exist_ok=True)
    with open(os.path.join(conf, "vapoursynth.conf"), "w") as f:
        f.write("UserPluginDir=%s\n" % os.path.join(home, ".local", "lib", "vapoursynth"))
    env = dict(os.environ, HOME=home)
    env.pop("XDG_CONFIG_HOME", None)
    want = Tool(omfsrc, work).frames(fixture, "autoload")
    frames = os.path.join(work, "autoload.avs.raw")
    r = run([os.path.join(runtime, "avisynthplus", "bin", "avsrun"), "-e", "OMFInput(%s)" % quoted(fixture),
             "-o", frames], env=env)
    if r.returncode != 0 or read(frames) != want:
        fail("AviSynth+ did not autoload the plug-in from ~/.local/lib/avisynth: %s"
             % r.stdout.decode("utf-8", "replace").strip())
    script = os.path.join(work, "autoload.vpy")
    with open(script, "w") as f:
        f.write("import vapoursynth as vs\nvs.core.omf.Source(%r).set_output()\n" % fixture)
    r = vspipe_run([os.path.join(runtime, "vapoursynth", "vspipe"), "--info", script, "-"], env=env)
    if r.returncode != 0:
        fail("VapourSynth did not autoload the plug-in from ~/.local/lib/vapoursynth: %s"
             % r.stderr.decode("utf-8", "replace").strip())
    return finish(work, "both hosts autoload the plug-ins from the user's plug-in folders")


# ----------------------------------------------------------------------------- compositions

def uyvy_frames(path, width, height):
    """The fixture's raw source pictures (Cb Y0 Cr Y1), frame by frame, as YUY2 (Y0 Cb Y1 Cr)."""
    raw = read(path)
    size = width * height * 2
    frames = []
    for at in range(0, len(raw) - size + 1, size):
        f = bytearray(raw[at:at + size])
        f[0::2], f[1::2] = raw[at + 1:at + size:2], raw[at:at + size:2]
        frames.append(bytes(f))
    return frames


def yuy2_planes(frames, width, height):
    """YUY2 frames as vspipe writes YUV422P8: the Y plane, then Cb, then Cr."""
    out = bytearray()
    for f in frames:
        out += f[0::2] + f[1::4] + f[3::4]
    return bytes(out)


def expected_video_edit(fixtures):
    """omf2_comp_video's "Video Edit" as its README lists it, from the source
    pictures: cuts are source frames, the filler black at 16/128, frame 10 an
    even dissolve of source frames 9 and 3 (halves rounded up)."""
    src = uyvy_frames(os.path.join(fixtures, "colour_frames_96x72_uyvy_10f.raw"), 96, 72)
    black = bytes((16, 128) * (96 * 72))
    half = bytes((a + b + 1) // 2 for a, b in zip(src[9], src[3]))
    return [src[0], src[1], src[2], src[3], black, black, src[5], src[6], src[7], src[8], half, src[4]]


def check_composition(runtime, avs_plugin, vs_plugin, omfsrc, fixture, work):
    """Composition 1 through both hosts.  Its sound, byte for byte the float
    samples of `omfsrc audio --composition`: AviSynth+ serves the stereo mix
    as the clip's audio, VapourSynth the mix (track=0) and every sound track
    alone.  Its picture: AviSynth+'s YUY2 frames, VapourSynth's planes and
    `omfsrc frames --composition` are the same pictures, and for "Video
    Edit" those its README lists.  Two
    threads give the same bytes as one."""
    os.makedirs(work, exist_ok=True)
    tool = Tool(omfsrc, work)
    avs = Avs(runtime, avs_plugin, work)
    vsp = Vs(runtime, vs_plugin, work)
    name = os.path.basename(fixture)
    f = quoted(fixture)
    timeline = tool.timeline(fixture, 1)
    if timeline is None:
        fail("%s: omfsrc timeline --composition 1 failed" % name)
        return finish(work, name)
    # Sound tracks by TrackID, or by label in revision 1 (as the tool numbers them).
    tracks = [t["track_id"] if t["track_id"] is not None else t["label"]
              for t in timeline["composition"]["tracks"] if t["kind"] == "sound"]
    pictures = [t for t in timeline["composition"]["tracks"] if t["kind"] == "picture"]
    mix = tool.composition_audio(fixture, 1) if tracks else None
    if tracks and mix is None:
        fail("%s: omfsrc audio --composition 1 --mix failed" % name)
        return finish(work, name)

    info, frames, got, error = avs.run("OMFInput(%s, composition=1)" % f, "avs_mix", audio=True)
    if error is not None:
        fail("%s: OMFInput composition=1: host error: %s" % (name, error))
    elif tracks and got != mix:
        fail("%s: OMFInput composition=1: host samples (%d bytes) differ from omfsrc audio --mix (%d bytes)"
             % (name, len(got or b""), len(mix)))
    elif tracks and (info.get("sample_type"), info.get("nchannels")) != ("16", "2"):
        fail("%s: OMFInput composition=1 serves sample type %s, %s channels, not float stereo"
             % (name, info.get("sample_type"), info.get("nchannels")))
    for mode, label in (("", "prefetch"), ('SetFilterMTMode("OMFInput", 1)\n', "nice")):
        _, two_frames, two, error = avs.run("%sOMFInput(%s, composition=1).Prefetch(2)" % (mode, f),
                                            "avs_" + label, audio=True)
        if error is not None or two != got or two_frames != frames:
            fail("%s: OMFInput composition=1 %s gives other frames or samples (%s)" % (name, label, error))

    if pictures:
        width, height = int(info.get("width", 0)), int(info.get("height", 0))
        if info.get("pixel_type") != "0x60000004" or not frames or width * height == 0:
            fail("%s: OMFInput composition=1 gives no YUY2 picture (%s)" % (name, info))
        else:
            yuy2 = [frames[k:k + 2 * width * height] for k in range(0, len(frames), 2 * width * height)]
            planes, error = vsp.source("core.omf.Source(%r, composition=1)" % fixture, "vs_picture", [])
            if error is not None:
                fail("%s: omf.Source composition=1: host error: %s" % (name, error))
            elif planes != yuy2_planes(yuy2, width, height):
                fail("%s: omf.Source composition=1 planes differ from OMFInput's frames" % name)
            y4m = os.path.join(work, "cli_picture.y4m")
            r = run([omfsrc, "frames", fixture, "--composition", "1", "-q", "-o", y4m])
            cli = y4m_parts(read(y4m))[1] if r.returncode == 0 else None
            if cli is None:
                fail("%s: omfsrc frames --composition 1 failed: %s" % (name, r.stderr.decode("utf-8", "replace")))
            elif planes != cli:
                fail("%s: omf.Source composition=1 planes differ from omfsrc frames --composition 1" % name)
            one, error = vsp.source("core.omf.Source(%r, composition=1)\ncore.num_threads = 1" % fixture,
                                    "vs_picture_one", [])
            if error is not None or one != planes:
                fail("%s: omf.Source composition=1 on one thread gives other frames (%s)" % (name, error))
            if timeline["composition"]["name"] == "Video Edit":
                want = expected_video_edit(os.path.dirname(fixture))
                if len(yuy2) != len(want):
                    fail("%s: %d frames, the README lists %d" % (name, len(yuy2), len(want)))
                for k, (a, b) in enumerate(zip(yuy2, want)):
                    if a != b:
                        fail("%s: frame %d is not the README's" % (name, k))

    def vs_audio(call, label, threads=None):
        body = "a = %s\n" % call
        if threads:
            body += "core.num_threads = %d\n" % threads
        wav, error = vsp.run(body + "a.set_output()\n", label, ["-c", "wav"])
        return (wave_data(wav) if wav else None), error

    if tracks:
        cases = [(0, mix)] + [(t, tool.composition_audio(fixture, 1, t)) for t in tracks]
        for track, want in cases:
            call = "core.omf.AudioSource(%r, composition=1, track=%d)" % (fixture, track)
            got, error = vs_audio(call, "vs_track%d" % track)
            if want is None:
                fail("%s: omfsrc audio --composition 1 --track %d failed" % (name, track))
            elif error is not None:
                fail("%s: %s: host error: %s" % (name, call, error))
            elif got != want:
                fail("%s: %s: vspipe samples (%d bytes) differ from omfsrc audio (%d bytes)"
                     % (name, call, len(got or b""), len(want)))
        one, error = vs_audio("core.omf.AudioSource(%r, composition=1)" % fixture, "vs_one", threads=1)
        if error is not None or one != mix:
            fail("%s: AudioSource composition=1 on one thread gives other samples (%s)" % (name, error))

    for call, text in (
            ("OMFInput(%s, composition=99)" % f, "OMFInput: no composition 99"),
            ("OMFInput(%s, composition=1, track=99)" % f, "OMFInput: composition 1 has no picture track 99")):
        _, _, _, error = avs.run(call, "avs_error")
        if error is None or not error.startswith(text):
            fail("%s: host error %r, not %r" % (call, error, text))
    for call, text in (
            ("core.omf.AudioSource(%r, composition=99)" % fixture, "no composition 99"),
            ("core.omf.AudioSource(%r, composition=1, track=99)" % fixture, "has no sound track"),
            ("core.omf.Source(%r, composition=1, track=99)" % fixture, "composition 1 has no picture track 99")):
        _, error = vsp.source(call, "vs_error", [])
        if error is None or text not in error:
            fail("%s: host error %r does not hold %r" % (call, error, text))
    return finish(work, "%s: composition 1 in AviSynth+ (one thread, Prefetch(2) serialised and concurrent)"
                        " and VapourSynth: %d picture track(s) against omfsrc frames, %d sound track(s) alone and"
                        " mixed against omfsrc audio, errors" % (name, len(pictures), len(tracks)))


# ----------------------------------------------------------------------------- end

def finish(work, what):
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("ok: " + what)
    return 0


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    if command == "prepare":
        return prepare(*args)
    if command == "avs":
        return check_avs(*args)
    if command == "avs-errors":
        return check_avs_errors(*args)
    if command == "vs":
        return check_vs(*args)
    if command == "vs-errors":
        return check_vs_errors(*args)
    if command == "autoload":
        return check_autoload(*args)
    if command == "composition":
        return check_composition(*args)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
