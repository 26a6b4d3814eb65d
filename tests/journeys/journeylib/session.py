"""One journey's world: a private X server (Xvfb) with a small window manager,
a private D-Bus session with an unlocked keyring, a private HOME and XDG
folders, and the real Morvane binary with its tool server on a free loopback
port. The journey drives it through the X server only (XTest) and reads it
back through the tool server and screen grabs.

    from journeylib import Journey

    def main(j):
        j.start_app()
        j.key("ctrl+i")
        ...

    if __name__ == "__main__":
        Journey.main("j01_import", main)

Everything the journey writes (grabs, the app's log) goes into its output
folder, MORVANE_JOURNEY_OUT/<name> (the build folder's journeys/ under
ctest).
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.error
import urllib.request

from . import image
from . import ocr
from .xinput import Display, LEFT, RIGHT


class JourneyFailed(AssertionError):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _which(name):
    path = shutil.which(name)
    if not path:
        raise JourneyFailed("%s is not installed (scripts/setup.sh installs it)" % name)
    return path


# Log lines of the program's own areas: the categories are "morvane.<area>"
# and the lines of the default category carry these prefixes.
_OWN_PREFIXES = ("Korrin", "BundledFonts:", "UpdateChecker:", "AutoCaptionsCard:", "OnScreenTranslateCard:")
_MESSAGE_PATTERN = "%{if-debug}D%{endif}%{if-info}I%{endif}%{if-warning}W%{endif}%{if-critical}C%{endif}" \
                   "%{if-fatal}F%{endif} [%{category}] %{message}"


def own_warnings(log_text):
    """The warnings, criticals and fatals of our own log categories in the
    application's stderr (written under _MESSAGE_PATTERN)."""
    found = []
    for line in log_text.splitlines():
        if len(line) < 4 or line[0] not in "WCF" or line[1:3] != " [":
            continue
        end = line.find("] ", 3)
        if end < 0:
            continue
        category, message = line[3:end], line[end + 2:]
        if category.startswith("morvane") or (category == "default" and message.startswith(_OWN_PREFIXES)):
            found.append(line)
    return found


class Journey:
    def __init__(self, name, size=(1440, 900)):
        self.name = name
        self.size = size
        root = os.environ.get("MORVANE_JOURNEY_OUT") or os.path.join(os.getcwd(), "journeys")
        self.out = os.path.join(root, name)
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        self.tmp = tempfile.mkdtemp(prefix="morvane-journey-%s-" % name)
        self.home = os.path.join(self.tmp, "home")
        self.media_dir = os.path.join(self.tmp, "media")
        for d in ("home", "home/.config", "home/.local/share", "home/.cache", "run", "media"):
            os.makedirs(os.path.join(self.tmp, d), exist_ok=True)
        os.chmod(os.path.join(self.tmp, "run"), 0o700)
        self.env = dict(os.environ)
        for k in list(self.env):
            if k.startswith(("XDG_", "DBUS_", "MORVANE_", "QT_", "WAYLAND")):
                del self.env[k]
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.tmp, "run"),
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
        })
        self._procs = []
        self._shots = 0
        self.display = None
        self.x = None
        self.app = None
        self.app_log_path = os.path.join(self.out, "app.log")
        self.port = None
        self._site_socket = None
        self._t0 = time.monotonic()

    # ---- the world ---------------------------------------------------------

    def _spawn(self, argv, **kw):
        p = subprocess.Popen(argv, env=kw.pop("env", self.env), start_new_session=True, **kw)
        self._procs.append(p)
        return p

    def start_x(self):
        r, w = os.pipe()
        xvfb = _which("Xvfb")
        argv = [xvfb, "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.size, "-nolisten", "tcp",
                "-noreset", "-dpi", "96", "+extension", "XTEST"]
        with open(os.path.join(self.out, "xvfb.log"), "wb") as log:
            self._spawn(argv, pass_fds=(w,), stdout=log, stderr=log)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        if not number.strip():
            raise JourneyFailed("Xvfb did not start (see xvfb.log)")
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display
        self.x = Display(self.display)
        # A window manager gives top-level windows focus and stacking as a
        # desktop does (dialogs over the main window, keys to the active one).
        wm = shutil.which("openbox")
        if wm:
            with open(os.path.join(self.out, "wm.log"), "wb") as log:
                self._spawn([wm, "--sm-disable", "--config-file", self._openbox_config()], stdout=log, stderr=log)
            time.sleep(0.3)

    def _openbox_config(self):
        """No decorations, no margins, no desktop menus: the main window fills
        the screen as it would on a desktop without panels."""
        path = os.path.join(self.tmp, "openbox-rc.xml")
        with open(path, "w") as f:
            f.write("""<?xml version="1.0"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard></keyboard>
  <mouse><dragThreshold>1</dragThreshold><doubleClickTime>300</doubleClickTime></mouse>
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
""")
        return path

    def start_session_bus(self):
        dbus = shutil.which("dbus-daemon")
        if not dbus:
            return
        p = self._spawn([dbus, "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                        stderr=subprocess.DEVNULL)
        address = p.stdout.readline().decode().strip()
        if not address:
            raise JourneyFailed("the D-Bus session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        keyring = shutil.which("gnome-keyring-daemon")
        if keyring:
            k = self._spawn([keyring, "--foreground", "--unlock", "--components=secrets"], stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            k.stdin.write(b"morvane-journey")
            k.stdin.close()

    def start_app(self, args=(), settle=1.0):
        """Starts Morvane and waits until its window is on screen and its tool
        server answers."""
        if self.x is None:
            self.start_x()
            self.start_session_bus()
        binary = os.environ.get("MORVANE_APP")
        if not binary or not os.path.exists(binary):
            raise JourneyFailed("MORVANE_APP does not name the built program: %r" % binary)
        self.port = free_port()
        # Outside services are pointed at a loopback port that refuses: the
        # update check and the rest never leave the machine.
        if self._site_socket is None:
            self._site_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            self._site_socket.bind(("127.0.0.1", 0))
        env = dict(self.env)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "MORVANE_MCP_PORT": str(self.port),
            "MORVANE_SITE_URL": "http://127.0.0.1:%d" % self._site_socket.getsockname()[1],
            "QT_MESSAGE_PATTERN": _MESSAGE_PATTERN,
        })
        if os.environ.get("MORVANE_SOURCE_DIR"):
            env["MORVANE_SOURCE_DIR"] = os.environ["MORVANE_SOURCE_DIR"]
        if os.environ.get("PULSE_SERVER"):
            env["PULSE_SERVER"] = os.environ["PULSE_SERVER"]
        self._app_log = open(self.app_log_path, "ab")
        self.app = self._spawn([binary] + list(args), env=env, stdout=self._app_log, stderr=subprocess.STDOUT,
                               cwd=self.home)
        self.wait_for(lambda: self._answers(), 30, "the tool server to answer on port %d" % self.port)
        self.wait_for(lambda: self._window_drawn(), 30, "the main window to be drawn")
        time.sleep(settle)

    def _answers(self):
        if self.app.poll() is not None:
            raise JourneyFailed("the app exited with %s during start (see app.log)" % self.app.returncode)
        try:
            self.rpc("ping", {}, timeout=2)
            return True
        except (OSError, urllib.error.URLError):
            return False

    def _window_drawn(self):
        g = self.x.grab(0, 0, self.size[0], 200)
        return g.distinct_colours(limit=20) >= 20

    def quit_app(self, timeout=15):
        """Waits for the app to end (after the journey pressed Ctrl+Q, say)."""
        try:
            self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise JourneyFailed("the app did not quit within %d s" % timeout)
        code = self.app.returncode
        self._app_log.close()
        return code

    def close(self):
        # Our own connection before the server goes (Xlib ends a process
        # whose server vanishes under it), then the app while its X server and
        # bus still run, then the rest.
        if self.x:
            self.x.close()
            self.x = None
        for p in reversed(self._procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
        if self._site_socket:
            self._site_socket.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- the tool server -----------------------------------------------------

    def rpc(self, method, params, timeout=30):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
        req = urllib.request.Request("http://127.0.0.1:%d/mcp" % self.port, data=body, method="POST",
                                     headers={"Content-Type": "application/json",
                                              "Accept": "application/json, text/event-stream"})
        with urllib.request.urlopen(req, timeout=timeout) as r:
            answer = json.loads(r.read().decode())
        if "error" in answer:
            raise JourneyFailed("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def tool(self, name, **arguments):
        """Calls one tool and gives its answer as parsed JSON."""
        result = self.rpc("tools/call", {"name": name, "arguments": arguments})
        text = result["content"][0]["text"]
        try:
            return json.loads(text)
        except ValueError:
            return text

    def timeline(self):
        return self.tool("get_timeline")

    def media(self):
        return self.tool("get_media")

    # ---- hands ---------------------------------------------------------------

    def key(self, combo):
        self.x.key(combo)

    def type(self, text, pause=0.0):
        self.x.type(text, pause)

    def click(self, x, y, button=LEFT):
        self.x.click(x, y, button)

    def right_click(self, x, y):
        self.x.click(x, y, RIGHT)

    def double_click(self, x, y):
        self.x.double_click(x, y)

    def drag(self, x0, y0, x1, y1, **kw):
        self.x.drag(x0, y0, x1, y1, **kw)

    def move(self, x, y):
        self.x.move(x, y)

    def wheel(self, x, y, notches):
        self.x.wheel(x, y, notches)

    # ---- eyes ----------------------------------------------------------------

    def grab(self, x=0, y=0, w=None, h=None):
        return self.x.grab(x, y, w, h)

    def shot(self, label, region=None):
        """Grabs the screen (or region (x, y, w, h)), saves it as
        NN-label.png in the output folder and gives it back."""
        return self.save(self.grab(*region) if region else self.grab(), label)

    def save(self, g, label):
        """Saves a grab taken before (in a tight loop, say) as NN-label.png
        in the output folder and gives it back."""
        self._shots += 1
        path = os.path.join(self.out, "%02d-%s.png" % (self._shots, label))
        g.save(path)
        self.log("grab %s" % os.path.relpath(path, os.path.dirname(self.out)))
        return g

    def find_text(self, text, region=None, grab=None):
        """Screen boxes (x, y, w, h) where the words of text are read on the
        screen (or in region), best first."""
        g = grab or self.grab()
        if region:
            g = g.screen_crop(*region)
        return ocr.find(g, text)

    def read_text(self, region, grab=None, chars=None, psm=6):
        """The lines of text read in region (x, y, w, h); chars limits the
        characters that may be read."""
        g = (grab or self.grab()).screen_crop(*region)
        return ocr.read(g, psm=psm, chars=chars)

    def windows(self):
        """The named top-level windows on screen: dicts of name and box."""
        return self.x.windows()

    def wait_window(self, name, timeout=15):
        """Waits for a window titled name (a dialog, say) to be on screen and
        drawn, and gives its box (x, y, w, h)."""
        def shown():
            for w in self.windows():
                if w["name"] == name and w["box"][2] > 1:
                    return w["box"]
            return None
        box = self.wait_for(shown, timeout, "the window \"%s\"" % name)
        self.wait_still(region=box)
        return box

    def wait_window_gone(self, name, timeout=15):
        self.wait_for(lambda: all(w["name"] != name for w in self.windows()), timeout,
                      "the window \"%s\" to close" % name)

    # ---- waiting -------------------------------------------------------------

    def wait_for(self, condition, timeout, what, interval=0.1):
        """Polls condition() until it gives a true value, which it returns;
        fails naming what was awaited when timeout seconds pass. The last
        look always starts after that time: a slow condition (text
        recognition on a loaded machine takes seconds) still sees the screen
        as it is once timeout seconds have passed."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            started = time.monotonic()
            try:
                value = condition()
                if value:
                    return value
            except JourneyFailed:
                raise
            except Exception as e:  # a read that failed now may pass later
                last_error = e
            if started > deadline:
                raise JourneyFailed("timed out after %.0f s waiting for %s%s" %
                                    (timeout, what, " (last error: %r)" % last_error if last_error else ""))
            time.sleep(interval)

    def wait_still(self, region=None, quiet=0.3, timeout=10, ignore=100):
        """Waits until the screen (or region) stops changing for quiet
        seconds, and gives that grab. Changes of at most ignore pixels (a
        blinking text caret) do not count."""
        def grab():
            return self.grab(*region) if region else self.grab()
        last = grab()
        since = time.monotonic()
        deadline = since + timeout
        while time.monotonic() < deadline:
            time.sleep(0.05)
            g = grab()
            if g.changed_pixels(last, ignore + 1) > ignore:
                last, since = g, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return g
        raise JourneyFailed("the screen did not settle within %.0f s" % timeout)

    # ---- checks --------------------------------------------------------------

    def check(self, condition, message):
        if not condition:
            raise JourneyFailed(message)

    def app_log(self):
        if not self._app_log.closed:
            self._app_log.flush()
        with open(self.app_log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def check_alive_and_quiet(self):
        """The ending of every journey: the app still runs and none of our own
        log categories warned."""
        if self.app is not None and self.app.returncode is None:
            self.check(self.app.poll() is None, "the app exited with code %s (see app.log)" % self.app.returncode)
            self.rpc("ping", {})
        warnings = own_warnings(self.app_log())
        self.check(not warnings, "the app warned:\n  " + "\n  ".join(warnings))

    def log(self, message):
        print("[%6.2fs] %s" % (time.monotonic() - self._t0, message), flush=True)

    # ---- running ---------------------------------------------------------------

    @staticmethod
    def main(name, body, size=(1440, 900)):
        j = Journey(name, size)
        code = 0
        try:
            body(j)
            j.check_alive_and_quiet()
            j.log("passed")
        except Exception as e:
            code = 1
            traceback.print_exc()
            try:
                if j.x:
                    j.shot("failure")
            except Exception:
                pass
            print("journey %s FAILED: %s" % (name, e), file=sys.stderr)
            try:
                tail = j.app_log().splitlines()[-40:]
                print("---- last lines of app.log ----\n" + "\n".join(tail), file=sys.stderr)
            except Exception:
                pass
        finally:
            j.close()
        sys.exit(code)
