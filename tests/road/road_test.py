#!/usr/bin/env python3
"""The road test: Zovidiz driven the way a user drives it.

Starts the real `zovidiz` executable on a fresh copy of the factory data
folder, under an X display and a window manager of its own, and walks a
user's first minutes with real X input (xdotool, which types and clicks
through the XTest extension): menus, file dialogs, mouse navigation in the
3D view, panels, scenes saved, reopened and compared.  What the program
shows is read back from the screen (XGetImage on the root window).

Each step prints one line, "ok" or "FAILED" with the reason, so a failing
run says exactly where the road broke.  A failed step that later steps
depend on ends the walk; other failures are collected and the walk goes on.

Later tools add their own steps to the scenario at the bottom of this file.

Usage: road_test.py --exe ZOVIDIZ --data DATA_FOLDER --work SCRATCH_FOLDER
"""

import argparse
import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

# Every wait polls for its condition; the limits are generous because the
# suite runs on loaded machines (ROAD_TIME_SCALE stretches them further).
TIME_SCALE = float(os.environ.get("ROAD_TIME_SCALE", "1"))
WAIT = 60.0 * TIME_SCALE
LONG_WAIT = 180.0 * TIME_SCALE
BUNNY = "/usr/share/glmark2/models/bunny.obj"


class StepFailed(Exception):
    pass


def expect(condition, message):
    """Fails the step with the message (a callable is asked for it only on
    failure, so it may read what exists only then)."""
    if not condition:
        raise StepFailed(message() if callable(message) else message)


def poll(what, condition, timeout=WAIT, interval=0.2):
    """Calls condition until it returns a true value and returns that value;
    raises StepFailed naming `what` when the time runs out."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except StepFailed as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" ({last_error})" if last_error else ""
            raise StepFailed(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


# --------------------------------------------------------------------------
# The X display: Xvfb, openbox, screenshots.

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class Frame:
    """A screenshot: width x height pixels, 4 bytes each (blue, green, red, pad)."""

    def __init__(self, width, height, stride, data):
        self.width, self.height, self.stride, self.data = width, height, stride, data

    def rgb(self, x, y):
        i = y * self.stride + 4 * x
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def save_png(self, path):
        raw = bytearray()
        for y in range(self.height):
            line = self.data[y * self.stride:y * self.stride + 4 * self.width]
            row = bytearray(3 * self.width)
            row[0::3] = line[2::4]
            row[1::3] = line[1::4]
            row[2::3] = line[0::4]
            raw += b"\0" + row

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body
                    + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(bytes(raw), 6)))
            out.write(chunk(b"IEND", b""))


class Display:
    """An Xvfb server of our own with openbox as window manager."""

    def __init__(self, work):
        self.work = work
        self.xvfb = None
        self.wm = None
        self.name = None
        self.xlib = None
        self.handle = None

    def start(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk or time.monotonic() > deadline:
                raise StepFailed("Xvfb gave no display number")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.name
        os.environ.pop("XAUTHORITY", None)

        # A window manager, as on a desktop; its Alt+drag bindings would take
        # the view's own navigation gestures away, so our configuration
        # keeps only click-to-focus and Alt+F4 to close a window.
        config = os.path.join(self.work, "openbox.xml")
        with open(config, "w") as out:
            out.write(OPENBOX_CONFIG)
        self.wm = subprocess.Popen(["openbox", "--config-file", config, "--sm-disable"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        poll("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run_out(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]))

        self.xlib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.xlib.XGetImage.restype = ctypes.POINTER(XImage)
        self.xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.xlib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.handle = self.xlib.XOpenDisplay(self.name.encode())
        expect(self.handle, "cannot open the display " + self.name)
        self.root = self.xlib.XDefaultRootWindow(self.handle)

    def grab(self, x=0, y=0, width=1280, height=1024):
        image = self.xlib.XGetImage(self.handle, self.root, x, y, width, height,
                                    0xFFFFFFFF, 2)  # all planes, ZPixmap
        expect(image, "XGetImage failed")
        try:
            im = image.contents
            expect(im.bits_per_pixel == 32, "unexpected screen format")
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return Frame(im.width, im.height, im.bytes_per_line, data)
        finally:
            self.xlib.XDestroyImage(image)

    def stop(self):
        for process in (self.wm, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


OPENBOX_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
  <applications>
    <application class="*" type="normal"><maximized>yes</maximized></application>
  </applications>
</openbox_config>
"""


def run_out(command, check=False):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if check and result.returncode != 0:
        raise StepFailed(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def xdo(*args):
    return run_out(["xdotool", *[str(a) for a in args]], check=True)


def find_windows(title_regex):
    """Visible top-level windows whose title matches (xdotool's regex)."""
    out = run_out(["xdotool", "search", "--onlyvisible", "--name", title_regex])
    return [int(w) for w in out.split()]


def window_title(window):
    return run_out(["xdotool", "getwindowname", str(window)]).strip()


def geometry(window):
    values = {}
    for line in xdo("getwindowgeometry", "--shell", window).splitlines():
        key, _, value = line.partition("=")
        values[key] = int(value)
    return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]


# --------------------------------------------------------------------------
# Reading the 3D view from the screen.

def viewport_rect(frame, window_rect):
    """The 3D view inside the main window.  Its background is a vertical
    gradient while the panels around it are flat: the view's columns are
    those whose colour differs between two rows far apart, and its rows
    those through which the colour at the view's edge changes smoothly."""
    wx, wy, ww, wh = window_rect
    wx, wy = max(wx, 0), max(wy, 0)
    ww, wh = min(ww, frame.width - wx), min(wh, frame.height - wy)
    rows = [wy + int(wh * f) for f in (0.3, 0.6, 0.9)]

    def differs(p, q, limit):
        return sum(abs(a - b) for a, b in zip(p, q)) > limit

    def gradient_column(x):
        a, m, b = (sum(frame.rgb(x, y)) for y in rows)
        return (m - a > 6 and b - m > 6) or (a - m > 6 and m - b > 6)

    columns = [gradient_column(x) for x in range(wx, wx + ww)]
    best, run_start, gap = (0, 0), None, 0
    for i, inside in enumerate(columns + [False] * 12):
        if inside:
            if run_start is None:
                run_start = i
            gap = 0
            last = i
        elif run_start is not None:
            gap += 1
            if gap > 10:  # thin lines crossing the rows do not end the view
                if last - run_start > best[1] - best[0]:
                    best = (run_start, last)
                run_start = None
    x0, x1 = wx + best[0], wx + best[1]
    expect(x1 - x0 > 200, "no 3D view found: no wide block of columns with the view's gradient")

    edge = x0 + 3

    def walk(y, direction):
        while wy < y + direction < wy + wh - 1:
            here = frame.rgb(edge, y)
            nxt = frame.rgb(edge, y + direction)
            if differs(here, nxt, 6):
                # A thin line across the edge: the gradient resumes after it.
                # (The floor grid's lines crowd into a band near the
                # horizon, so the look-ahead is generous.)
                ahead = [frame.rgb(edge, y + direction * k) for k in range(2, 48)
                         if wy < y + direction * k < wy + wh - 1]
                if not any(not differs(here, a, 6) for a in ahead):
                    break
            y += direction
        return y
    # Widgets float over the view's edges (the tool buttons and the
    # statistics text on the left, the view menu and the axes on the right):
    # the view reaches as far as either edge runs unbroken.
    middle = wy + wh // 2
    y0, y1 = middle, middle
    for column in (x0 + 3, x1 - 3):
        edge = column
        y0, y1 = min(y0, walk(middle, -1)), max(y1, walk(middle, 1))
    return x0, y0, x1 - x0 + 1, y1 - y0 + 1


def mesh_box(frame, rect, step=2, hidden=None):
    """Bounding box (x0, y0, x1, y1) and sample count of what is drawn in the
    view: samples far from the row's background (taken at the view's left
    and right edges), in runs and more than two pixels high, so that thin
    lines such as the grid do not count.  The extremes are trimmed so that a
    few stray samples (labels) do not stretch the box."""
    x0, y0, w, h = rect
    data, stride = frame.data, frame.stride
    xs, ys = [], []
    for y in range(y0 + 30, y0 + h - 30, step):
        edge = sorted([frame.rgb(x0 + 3, y), frame.rgb(x0 + 7, y),
                       frame.rgb(x0 + w - 4, y), frame.rgb(x0 + w - 8, y)])
        bg = edge[1]
        run = 0
        for x in range(x0 + 10, x0 + w - 10, step):
            if y < y0 + 140 and (x < x0 + 160 or x > x0 + w - 170):
                run = 0  # the key helper and the view button live in these corners
                continue
            if hidden and hidden[0] <= x < hidden[2] and hidden[1] <= y < hidden[3]:
                run = 0  # covered by a window in front of the view
                continue
            i = y * stride + 4 * x
            j = i + 2 * stride
            far = abs(data[i + 2] - bg[0]) + abs(data[i + 1] - bg[1]) + abs(data[i] - bg[2]) > 45
            below = abs(data[j + 2] - bg[0]) + abs(data[j + 1] - bg[1]) + abs(data[j] - bg[2]) > 45
            if not (far and below):
                run = 0
                continue
            run += 1
            if run >= 3:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    xs.sort()
    ys.sort()
    cut = len(xs) // 100
    return (xs[cut], ys[cut], xs[-1 - cut], ys[-1 - cut]), len(xs)


def box_signature(frame, rect):
    found = mesh_box(frame, rect)
    return None if found is None else found[0] + (found[1],)


def region_checksum(frame, rect):
    x0, y0, w, h = rect
    total = 0
    for y in range(y0, y0 + h, 2):
        i = y * frame.stride + 4 * x0
        total = (total * 31 + hash(frame.data[i:i + 4 * w])) & 0xFFFFFFFFFFFF
    return total


# --------------------------------------------------------------------------
# The program, as a user starts it.

class App:
    """One run of zovidiz on the road's data folder."""

    def __init__(self, road, args, name):
        self.road = road
        self.folder = road.folder
        self.name = name
        self.stdout_path = os.path.join(road.work, name + ".stdout.txt")
        self.stderr_path = os.path.join(road.work, name + ".stderr.txt")
        self.process = subprocess.Popen(
            [os.path.join(self.folder, "zovidiz"), *args], cwd=self.folder,
            stdout=open(self.stdout_path, "w"), stderr=open(self.stderr_path, "w"),
            start_new_session=True)
        self.window = None

    def log(self):
        try:
            with open(os.path.join(self.folder, "zovidiz_log.txt"), encoding="utf-8",
                      errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        return self.process.poll() is None

    def wait_window(self):
        def main_window():
            expect(self.alive(), f"zovidiz ended with code {self.process.returncode}")
            out = run_out(["xdotool", "search", "--onlyvisible", "--pid",
                           str(self.process.pid), "--name", "Zovidiz"])
            for w in (int(w) for w in out.split()):
                x, y, width, height = geometry(w)
                if width >= 600 and height >= 400:
                    return w
            return None
        self.window = poll("the main window", main_window, LONG_WAIT)
        return self.window

    def title(self):
        return window_title(self.window)

    def activate(self):
        xdo("windowactivate", "--sync", self.window)
        poll("the main window to take the focus",
             lambda: int(xdo("getactivewindow").strip() or 0) == self.window)

    def rect(self):
        return geometry(self.window)

    def wait_log(self, text, after=0, timeout=WAIT):
        def found():
            expect(self.alive(), f"zovidiz ended with code {self.process.returncode}")
            return text in self.log()[after:]
        poll(f'"{text}" in the log', found, timeout)

    def quit_and_wait(self, timeout=WAIT):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed("zovidiz did not end")

    def kill(self):
        if self.alive():
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class Road:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.display = Display(self.work)
        self.folder = os.path.join(self.work, "zovidiz")
        self.failures = []
        self.app = None
        self.view = None
        self.shot = 0
        self.state_frame = None

    # ----- bookkeeping
    def step(self, title, action, fatal=False):
        print(f"[road] {title} ...", flush=True)
        try:
            action()
        except StepFailed as error:
            print(f"[road]     FAILED: {error}", flush=True)
            self.failures.append(f"{title}: {error}")
            self.save_screen(title)
            if fatal:
                raise
            return False
        except Exception:
            print("[road]     FAILED with an exception:", flush=True)
            traceback.print_exc(file=sys.stdout)
            self.failures.append(f"{title}: exception")
            self.save_screen(title)
            if fatal:
                raise StepFailed(title)
            return False
        print("[road]     ok", flush=True)
        return True

    def save_screen(self, title):
        if not self.display.handle:
            return
        self.shot += 1
        name = re.sub(r"[^A-Za-z0-9]+", "_", title).strip("_")[:50]
        path = os.path.join(self.work, f"failed_{self.shot:02d}_{name}.png")
        try:
            self.display.grab().save_png(path)
            print(f"[road]     screen saved as {path}", flush=True)
        except Exception:
            pass

    # ----- the data folder
    def fresh_folder(self):
        """A fresh copy of the factory data folder beside the program, as a
        user lays it out, with appdata.json making it the data folder."""
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        for entry in os.listdir(self.args.data):
            source = os.path.join(self.args.data, entry)
            target = os.path.join(self.folder, entry)
            if os.path.isdir(source):
                shutil.copytree(source, target)
            else:
                shutil.copy2(source, target)
        program_folder = os.path.dirname(os.path.abspath(self.args.exe))
        for program in ("zovidiz", "zovidiz-fbx-import"):
            source = os.path.join(program_folder, program)
            if not os.path.exists(source):
                continue
            target = os.path.join(self.folder, program)
            try:
                os.link(source, target)  # the program folder is where it runs from
            except OSError:
                shutil.copy2(source, target)
        with open(os.path.join(self.folder, "appdata.json"), "w") as out:
            out.write('{ "portable": 1 }\n')

    def start(self, *args, name="session"):
        self.app = App(self, list(args), name)
        self.app.wait_window()
        self.app.activate()
        return self.app

    # ----- input
    def key(self, *keys):
        self.app.activate()
        xdo("key", "--clearmodifiers", "--delay", 60, *keys)

    def menu(self, menu_name, item_name):
        """Opens a menu of the menu bar with its mnemonic and walks down to the
        item with the arrow keys, as the menu file lays the menu out."""
        letter, title, steps = menu_path(os.path.join(self.folder, "menubar"), menu_name, item_name)
        self.key(f"alt+{letter}")
        # The menu is a window of its own, titled with the menu's text.
        poll(f"the {title} menu to open",
             lambda: find_windows("^&?" + re.escape(title) + "$"))
        for _ in range(steps):
            xdo("key", "Down")
        xdo("key", "Return")

    def wait_dialog(self, title_regex, timeout=WAIT):
        window = poll(f"a window titled /{title_regex}/",
                      lambda: (find_windows(title_regex) or [None])[0], timeout)
        xdo("windowactivate", "--sync", window)
        return window

    def wait_gone(self, window, timeout=WAIT):
        poll("the dialog to close", lambda: window not in find_windows("."), timeout)

    def file_dialog(self, title_regex, path):
        """Types a path into the name field of the toolkit's file dialog."""
        dialog = self.wait_dialog(title_regex)
        xdo("key", "--clearmodifiers", "ctrl+a")
        xdo("type", "--delay", 15, path)
        xdo("key", "Return")
        self.wait_gone(dialog)

    def answer(self, title_regex, key):
        dialog = self.wait_dialog(title_regex)
        xdo("key", "--clearmodifiers", key)
        self.wait_gone(dialog)

    # ----- the view
    def grab(self):
        return self.display.grab()

    def find_view(self):
        frame = self.grab()
        x, y, w, h = viewport_rect(frame, self.app.rect())
        expect(w > 200 and h > 200, f"no 3D view found in the window (found {w}x{h} at {x},{y})")
        self.view = (x, y, w, h)
        return self.view

    def steady_box(self, differs_from="any", what="the view to settle"):
        """Waits for two equal readings in a row of the mesh's box, different
        from `differs_from` unless that is "any"; returns it (None: nothing
        drawn)."""
        previous = ["unset"]

        def settled():
            sig = box_signature(self.grab(), self.view)
            if sig == previous[0] and (differs_from == "any" or sig != differs_from):
                return ("box", sig)
            previous[0] = sig
            return None
        return poll(what, settled, WAIT, interval=0.4)[1]

    def drag(self, button, dx, dy, modifier="alt"):
        x, y, w, h = self.view
        cx, cy = x + w // 2, y + h // 2
        xdo("mousemove", "--sync", cx, cy)
        if modifier:
            xdo("keydown", modifier)
        try:
            xdo("mousedown", button)
            for i in range(1, 11):
                xdo("mousemove", "--sync", cx + dx * i // 10, cy + dy * i // 10)
                time.sleep(0.03)
            xdo("mouseup", button)
        finally:
            if modifier:
                xdo("keyup", modifier)
        self.pointer_away()

    def wheel(self, button, notches):
        x, y, w, h = self.view
        xdo("mousemove", "--sync", x + w // 2, y + h // 2)
        for _ in range(notches):
            xdo("click", button)
            time.sleep(0.05)
        self.pointer_away()

    def pointer_away(self):
        """Out of the view, so that the key helper that follows the pointer
        there is not read as part of the mesh."""
        x, y, w, h = self.view
        xdo("mousemove", "--sync", x + w // 2, max(y - 40, 2))


def menu_path(folder, menu_name, item_name):
    """(mnemonic letter, title, Down presses) of a menu item, read from the menu
    files: separators are skipped by the keyboard, everything else counts."""
    import xml.etree.ElementTree as ET
    for file in sorted(os.listdir(folder)):
        text = open(os.path.join(folder, file), encoding="utf-8").read()
        # The menu file holds several top-level menus: wrap them in a root.
        text = re.sub(r"^<\?xml[^>]*\?>", "", text.strip())
        root = ET.fromstring("<root>" + text + "</root>")
        for menu in root.findall("menu"):
            if menu.get("name") != menu_name:
                continue
            label = menu.get("text", "")
            letter = label[label.index("&") + 1].lower()
            title = label.replace("&", "")
            steps = 0
            for child in menu:
                if child.tag == "menuseparator":
                    continue
                if child.get("name") == item_name:
                    return letter, title, steps
                steps += 1
    raise StepFailed(f"no menu item {menu_name}/{item_name} in the menu files")


# --------------------------------------------------------------------------
# The scenario.

def log_lines(text, word):
    return [line for line in text.splitlines() if word in line]


def box_size(box):
    x0, y0, x1, y1 = box[:4]
    return x1 - x0, y1 - y0


def box_centre(box):
    x0, y0, x1, y1 = box[:4]
    return (x0 + x1) / 2, (y0 + y1) / 2


def describe(box):
    if box is None:
        return "nothing drawn"
    w, h = box_size(box)
    cx, cy = box_centre(box)
    return f"{w}x{h} px around ({cx:.0f}, {cy:.0f}), {box[4]} samples"

def navigation(r, state):
    """Orbit, pan and zoom with the mouse, each checked on the read-back frame."""

    def orbit():
        before = state["current"]
        expect(before is not None, "no mesh drawn to move")
        r.drag(1, 160, 0)
        after = r.steady_box(differs_from=before, what="Alt+left drag to turn the view")
        bw, bh = box_size(before)
        aw, ah = box_size(after)
        changed = abs(aw - bw) > 0.08 * bw or abs(ah - bh) > 0.08 * bh or \
            abs(after[4] - before[4]) > 0.08 * before[4]
        expect(changed, f"the outline did not turn: {describe(before)} -> {describe(after)}")
        state["current"] = after
    r.step("orbit: Alt + left drag turns the bunny", orbit)

    def zoom(gesture, action):
        before = state["current"]
        expect(before is not None, "no mesh drawn to move")
        action()
        after = r.steady_box(differs_from=before, what=gesture + " to zoom")
        wb, hb = box_size(before)
        wa, ha = box_size(after)
        expect(abs(wa - wb) > 0.1 * wb and abs(ha - hb) > 0.1 * hb and (wa - wb) * (ha - hb) > 0,
               f"the bunny was not scaled: {describe(before)} -> {describe(after)}")
        state["current"] = after
        return wa > wb
    # Both gestures zoom out, and before the pan: a bunny zoomed in or moved
    # aside overflows the view, and a clipped outline cannot show its scale.
    r.step("zoom: the wheel scales the bunny", lambda: zoom("the wheel", lambda: r.wheel(5, 3)))
    r.step("zoom: Alt + right drag scales the bunny",
           lambda: zoom("Alt+right drag", lambda: r.drag(3, 0, -120)))

    def pan():
        before = state["current"]
        expect(before is not None, "no mesh drawn to move")
        r.drag(2, 150, 0)
        after = r.steady_box(differs_from=before, what="Alt+middle drag to move the view")
        shift = box_centre(after)[0] - box_centre(before)[0]
        rise = box_centre(after)[1] - box_centre(before)[1]
        wb, hb = box_size(before)
        wa, ha = box_size(after)
        # The pan moves the scene by a distance of its own units, so a
        # zoomed-out mesh moves less than the pointer: the direction counts.
        expect(shift > 10, f"a drag 150 px to the right moved the bunny {shift:.0f} px: "
               f"{describe(before)} -> {describe(after)}")
        expect(abs(rise) < 30 and abs(wa - wb) < 0.1 * wb + 4 and abs(ha - hb) < 0.1 * hb + 4,
               f"a sideways pan also moved or resized the bunny: {describe(before)} -> {describe(after)}")
        state["current"] = after
    r.step("pan: Alt + middle drag moves the bunny with the mouse", pan)


def scenario(r):
    work = r.work
    scene_path = os.path.join(work, "saved scenes", "first road.lcs")
    again_path = os.path.join(work, "saved scenes", "second road.lcs")
    os.makedirs(os.path.dirname(scene_path), exist_ok=True)
    state = {}

    r.step("start an X display with a window manager", r.display.start, fatal=True)
    r.step("lay out a fresh copy of the factory data folder", r.fresh_folder, fatal=True)
    r.step("start zovidiz with no scene file", lambda: r.start(name="first"), fatal=True)

    def started():
        r.app.wait_log("Assign tool shortcuts", timeout=LONG_WAIT)
        r.find_view()
        state["empty"] = r.steady_box(what="the first frame to settle")
        state["empty panel"] = region_checksum(r.grab(), scene_panel_rect(r))
    r.step("the window shows its 3D view", started, fatal=True)

    def quiet_start():
        log, problems = r.app.log(), []
        errors = log_lines(log, "Error")
        warnings = log_lines(log, "Warning")
        if errors:
            problems.append(f"{len(errors)} log lines say Error, first: {errors[0].strip()!r}")
        if warnings:
            problems.append(f"{len(warnings)} log lines say Warning, first: {warnings[0].strip()!r}")
        cursor = log_lines(r.app.stderr(), "QCursor")
        if cursor:
            problems.append(f"{len(cursor)} QCursor warnings on standard error")
        output = open(r.app.stdout_path, errors="replace").read() + r.app.stderr() + log
        if "Failed to open log file" in output:
            problems.append('"Failed to open log file!" on a first start')
        if "*" in r.app.title():
            problems.append(f"an untouched scene is marked unsaved: title {r.app.title()!r}")
        expect(not problems, "; ".join(problems))
    r.step("a clean first start says no error and no warning", quiet_start)

    def load_from_menu():
        mark = len(r.app.log())
        r.menu("fileMenu", "loadReference")
        r.file_dialog("^Load Reference Mesh$", BUNNY)
        r.app.wait_log('"bunny"', after=mark, timeout=LONG_WAIT)
        r.app.wait_log("was added to the scene", after=mark, timeout=LONG_WAIT)
    r.step("File > Load Reference Mesh: type the bunny's path into the dialog", load_from_menu,
           fatal=True)

    def drawn():
        state["loaded"] = state["current"] = None
        box = r.steady_box(differs_from=state["empty"], what="the bunny to be drawn")
        expect(box is not None, "nothing drawn in the view")
        state["loaded"] = state["current"] = box
        print(f"[road]     bunny: {describe(box)}")
    r.step("the bunny is drawn", drawn)

    def inside(box):
        # mesh_box reads from 10 px inside the sides and 30 px inside the top
        # and bottom: a mesh that reaches those limits is cut by the view.
        x, y, w, h = r.view
        return box[0] > x + 14 and box[2] < x + w - 14 and box[1] > y + 34 and box[3] < y + h - 34

    def framed(box, what, stepped_back=False):
        # A framed mesh fills the view around its centre; the camera's
        # framing distance lets the near side of a unit-sized mesh reach past
        # the view's edges, so it is not asked to fit whole.
        x, y, w, h = r.view
        expect(box is not None, f"{what}: nothing drawn")
        bw, bh = box_size(box)
        cx, cy = box_centre(box)
        expect(abs(cx - (x + w / 2)) < w * 0.2 and abs(cy - (y + h / 2)) < h * 0.2,
               f"{what}: the mesh is off-centre ({describe(box)}, view centre "
               f"({x + w / 2:.0f}, {y + h / 2:.0f})): drawn without the camera")
        if not stepped_back:
            expect(bw > w / 3 or bh > h / 3, f"{what}: the mesh is tiny ({describe(box)})")
    r.step("the loaded bunny is framed in the view", lambda: framed(state["loaded"], "after loading"))

    def zoom_out_to_fit():
        # The navigation checks measure the whole outline: the wheel moves the
        # camera back until the bunny sits whole inside the view.
        for _ in range(12):
            if inside(state["current"]):
                break
            before = state["current"]
            r.wheel(5, 1)
            state["current"] = r.steady_box(differs_from=before, what="the wheel to zoom out")
            bw, bh = box_size(before)
            aw, ah = box_size(state["current"])
            expect(aw <= bw and ah <= bh, f"the wheel did not zoom out: {describe(before)} -> "
                   f"{describe(state['current'])}")
        expect(inside(state["current"]), f"twelve wheel steps out left the bunny cut by the view "
               f"({describe(state['current'])} in {r.view})")
    r.step("the wheel zooms out until the bunny sits whole inside the view", zoom_out_to_fit)
    navigation(r, state)

    def frame_all():
        expect(state["current"] is not None, "no mesh drawn to frame")
        r.drag(2, 200, 120)  # move it off-centre first
        moved = r.steady_box(differs_from=state["current"], what="the pan before Frame All")
        r.menu("viewMenu", "frameAll")
        box = r.steady_box(differs_from=moved, what="View > Frame All to move the view")
        framed(box, "after Frame All")
        state["current"] = box
    r.step("View > Frame All centres the bunny", frame_all)

    def dialogs_keep_the_view():
        expect(state["current"] is not None, "no mesh drawn")
        problems = []
        for name, open_it, title in (("Preferences", lambda: r.menu("editMenu", "preferences"), "^Preferences$"),
                                     ("Keyboard Shortcuts", lambda: r.menu("editMenu", "hotkeys"), "^Keyboard Shortcuts$"),
                                     ("About", lambda: r.menu("helpMenu", "about"), "^About Zovidiz$")):
            open_it()
            dialog = r.wait_dialog(title)
            # Out of the way of most of the view: to the screen's lower right.
            dx, dy, dw, dh = geometry(dialog)
            xdo("windowmove", "--sync", dialog, max(1280 - dw - 4, 0), max(1024 - dh - 4, 0))
            dx, dy, dw, dh = geometry(dialog)
            hidden = (dx - 12, dy - 40, dx + dw + 12, dy + dh + 12)
            before = mesh_box(r.state_frame, r.view, hidden=hidden)
            time.sleep(1.0 * TIME_SCALE)
            during = None

            def shown():
                nonlocal during
                during = mesh_box(r.grab(), r.view, hidden=hidden)
                # Vanishing, wholly or partly, loses samples.
                return before is not None and during is not None and \
                    during[1] >= 0.95 * before[1]
            try:
                poll(f"the mesh to stay drawn with {name} open", shown, 10 * TIME_SCALE)
            except StepFailed:
                problems.append(f"with {name} open the view shows "
                                f"{during[1] if during else 0} of {before[1] if before else 0} mesh samples")
            # Closed the way a desktop closes a window: Alt+F4.
            xdo("windowactivate", "--sync", dialog)
            xdo("key", "--clearmodifiers", "alt+F4")
            r.wait_gone(dialog)
        expect(not problems, "; ".join(problems))

    def before_dialogs():
        r.state_frame = r.grab()
    r.step("the mesh stays drawn while Preferences, Keyboard Shortcuts or About is open",
           lambda: (before_dialogs(), dialogs_keep_the_view()))

    def forms_loaded(who):
        bad = log_lines(r.app.log(), "Couldn't load form")
        expect(not bad, lambda: f"{who}: {len(bad)} forms did not load, first: {bad[0].strip()!r}")
    r.step("the reference mesh's Inspector panels load their forms",
           lambda: forms_loaded("reference mesh"))

    def create_mesh():
        mark = len(r.app.log())
        panel = inspector_rect(r)
        frame = r.grab()
        state["reference inspector"] = region_checksum(frame, panel)
        state["create mark"] = mark
        r.menu("sceneMenu", "createMesh")
        r.app.wait_log("createMesh", after=mark)
        poll("the mesh's panels", lambda: "Mesh" in r.app.log()[mark:])
        time.sleep(0.5)
        forms_loaded("created mesh")
    r.step("Scene > Create Mesh: its Inspector panels load their forms", create_mesh)

    def panels_follow():
        panel = inspector_rect(r)
        poll("the Inspector to show the new mesh instead of the reference mesh",
             lambda: region_checksum(r.grab(), panel) != state["reference inspector"],
             10 * TIME_SCALE)
        # The Tool Options panel of a tool without options is empty whichever
        # tool it serves; the tool it serves is the one the log says was
        # activated for the new mesh.
        poll("the new mesh's Edit tool to be activated",
             lambda: '"Edit" "bunny_0" activate' in r.app.log()[state["create mark"]:],
             10 * TIME_SCALE)
    r.step("the panels follow the selection to the created mesh", panels_follow)

    def save():
        r.menu("fileMenu", "saveScene")
        r.file_dialog("^Save Scene As$", scene_path)
        poll("the scene file", lambda: os.path.exists(scene_path))
        poll("a saved title", lambda: "*" not in r.app.title())
    r.step("File > Save Scene: an untitled scene asks for a name and saves", save, fatal=True)

    def new_scene():
        mark = len(r.app.log())
        r.menu("fileMenu", "newScene")
        # A saved scene is discarded without a question.
        r.app.wait_log("newScene", after=mark)
        poll("an empty view", lambda: box_signature(r.grab(), r.view) is None)
        poll("an untitled title", lambda: "untitled" in r.app.title())
        problems = []
        # The Scene panel lists the scene's objects: with none left it looks
        # exactly as it did on the empty start.
        panel = scene_panel_rect(r)
        try:
            poll("the Scene panel to look as on the empty start",
                 lambda: region_checksum(r.grab(), panel) == state["empty panel"], 10 * TIME_SCALE)
        except StepFailed:
            problems.append("the Scene panel still shows rows after New Scene")
        if "*" in r.app.title():
            problems.append(f"a new scene is marked unsaved: {r.app.title()!r}")
        expect(not problems, "; ".join(problems))
    r.step("File > New Scene empties the view and the Scene panel", new_scene)

    def quit_first():
        r.key("ctrl+q")
        r.app.quit_and_wait(LONG_WAIT)
        log = r.app.log()
        expect("Zovidiz shutdown" in log, "the log does not end with the shutdown line")
    r.step("Ctrl+Q quits", quit_first, fatal=True)

    def clean_session():
        log = r.app.log()
        errors = log_lines(log, "Error")
        warnings = log_lines(log, "Warning")
        expect(not errors and not warnings,
               lambda: f"{len(errors)} Error and {len(warnings)} Warning lines in a session without "
               f"faults, first: {(errors + warnings)[0].strip()!r}")
    r.step("the whole session logged no error and no warning", clean_session)

    r.step("start again with --reference", lambda: r.start("--reference", BUNNY, name="second"),
           fatal=True)

    def second_drawn():
        r.app.wait_log("was added to the scene", timeout=LONG_WAIT)
        # The bunny may cover the view's gradient from the first frame: the
        # window keeps its saved layout, so the first session's view stands.
        # The view is told by its gradient, and a lit mesh covering it has
        # columns that pass for one: a view found far from the saved
        # layout's size is the mesh, not the view. The reading is repeated
        # until two in a row agree.
        first_view = r.view
        previous = ["unset"]

        def steady_view():
            try:
                found = r.find_view()
            except StepFailed:
                found = None
            if found and (abs(found[2] - first_view[2]) > 0.05 * first_view[2] or
                          abs(found[3] - first_view[3]) > 0.05 * first_view[3]):
                found = None
            if found == previous[0]:
                return ("view", found)
            previous[0] = found
            return None
        r.view = poll("the view to keep its place", steady_view, WAIT, interval=0.4)[1] or first_view
        box = r.steady_box(what="the bunny of --reference to be drawn")
        # A mesh that covers the view's edges hides the background the
        # outline is told from: step back with the wheel, a notch at a time,
        # until it can be seen.
        notches = 0
        while box is None and notches < 6:
            r.wheel(5, 1)
            notches += 1
            box = r.steady_box(what="the wheel to zoom out")
        framed(box, "after --reference", stepped_back=notches > 0)
        state["current"] = box
    r.step("the bunny of --reference is framed in the view", second_drawn)

    def second_orbit():
        before = state["current"]
        expect(before is not None, "no mesh drawn to move")
        r.drag(1, -140, 60)
        after = r.steady_box(differs_from=before, what="Alt+left drag to turn the view")
        state["current"] = after
    r.step("orbit works in a session started with --reference", second_orbit)

    def open_scene():
        mark = len(r.app.log())
        r.menu("fileMenu", "loadScene")
        # An unsaved scene with a reference mesh: the question comes first.
        first = poll("the unsaved-scene question or the file dialog",
                     lambda: find_windows("^Zovidiz$") or find_windows("^Load Scene$"))
        if window_title(first[0]) == "Zovidiz":
            r.answer("^Zovidiz$", "alt+y")
        else:
            state["no question"] = True
        r.file_dialog("^Load Scene$", scene_path)
        r.app.wait_log("was added to the scene", after=mark, timeout=LONG_WAIT)
        poll("the scene's name in the title", lambda: "first road" in r.app.title())
        expect("no question" not in state,
               "the scene opened without asking about the unsaved scene with a reference mesh")
    r.step("File > Open Scene asks, then reopens the saved scene", open_scene, fatal=True)
    r.step("the reopened bunny is framed in the view",
           lambda: framed(r.steady_box(what="the reopened scene to be drawn"), "after Open Scene"))

    def compare():
        r.menu("fileMenu", "saveSceneAs")
        r.file_dialog("^Save Scene As$", again_path)
        poll("the second scene file", lambda: os.path.exists(again_path))
        first, second = canonical_scene(scene_path), canonical_scene(again_path)
        expect(first == second, "the reopened scene saves differently:\n" + first + "\n---\n" + second)
    r.step("the reopened scene saves the same as it was saved", compare)

    def quit_second():
        r.key("ctrl+q")
        r.app.quit_and_wait(LONG_WAIT)
        expect("Zovidiz shutdown" in r.app.log(), "the log does not end with the shutdown line")
    r.step("Ctrl+Q quits a saved scene without a question", quit_second)
    return state


def scene_panel_rect(r):
    """The Scene panel: the part of the window left of the 3D view, above
    its middle (the panel's title and list)."""
    wx, wy, ww, wh = r.app.rect()
    vx, vy, vw, vh = r.view
    expect(vx - wx > 100, "no panel left of the view")
    return wx + 4, vy + 30, vx - wx - 12, vh // 2 - 30


def inspector_rect(r):
    """The Inspector: the part of the window right of the 3D view, above
    its middle."""
    wx, wy, ww, wh = r.app.rect()
    vx, vy, vw, vh = r.view
    right = vx + vw
    expect(wx + ww - right > 100, "no panel right of the view")
    return right + 8, vy + 30, wx + ww - right - 12, vh // 2 - 30


def canonical_scene(path):
    """The scene file with object ids renumbered in order of appearance, so
    two saves of the same scene compare equal."""
    text = open(path, encoding="utf-8").read()
    ids = {}
    for match in re.finditer(r'\bid="(\d+)"', text):
        ids.setdefault(match.group(1), str(len(ids) + 1))

    def renumber(match):
        return f'{match.group(1)}="{ids.get(match.group(2), "?" + match.group(2))}"'
    return re.sub(r'\b(id|referencemeshid|selectedobject)="(\d+)"', renumber, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the zovidiz executable")
    parser.add_argument("--data", required=True, help="the factory data folder (data/)")
    parser.add_argument("--work", help="scratch folder (a new temporary one by default)")
    args = parser.parse_args()
    for tool in ("Xvfb", "openbox", "xdotool", "xprop"):
        if not shutil.which(tool):
            print(f"[road] {tool} is missing: scripts/setup installs it")
            return 1
    if not os.path.exists(BUNNY):
        print(f"[road] {BUNNY} is missing: scripts/setup installs glmark2-data")
        return 1
    if args.work:
        shutil.rmtree(args.work, ignore_errors=True)
        os.makedirs(args.work)
    else:
        args.work = tempfile.mkdtemp(prefix="zovidiz-road-")
    args.work = os.path.abspath(args.work)
    road = Road(args)
    # A stopped run (ctest's timeout, Ctrl+C) still ends its display and program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        scenario(road)
    except StepFailed:
        print("[road] the walk stopped at a step that later steps need")
    finally:
        if road.app:
            if road.app.alive():
                road.save_screen("last screen")
            road.app.kill()
        road.display.stop()
    print(f"[road] scratch folder: {args.work}")
    if road.failures:
        print(f"[road] {len(road.failures)} steps FAILED:")
        for failure in road.failures:
            print(f"[road]   - {failure}")
        return 1
    print("[road] every step passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
