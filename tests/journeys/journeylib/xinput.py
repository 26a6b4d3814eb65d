"""A person's hands and eyes on an X display: pointer and keys sent through the
XTest extension (the X server delivers them exactly as it delivers a real
mouse and keyboard), and the screen read back with XGetImage.

Only libX11 and libXtst are used, through ctypes: nothing is installed from
pip. Coordinates are root-window pixels.
"""

import ctypes
import time

from . import image

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")

_Display = ctypes.c_void_p
_Window = ctypes.c_ulong
_KeySym = ctypes.c_ulong

_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XOpenDisplay.restype = _Display
_x11.XCloseDisplay.argtypes = [_Display]
_x11.XDefaultRootWindow.argtypes = [_Display]
_x11.XDefaultRootWindow.restype = _Window
_x11.XDefaultScreen.argtypes = [_Display]
_x11.XDisplayWidth.argtypes = [_Display, ctypes.c_int]
_x11.XDisplayHeight.argtypes = [_Display, ctypes.c_int]
_x11.XSync.argtypes = [_Display, ctypes.c_int]
_x11.XFlush.argtypes = [_Display]
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XStringToKeysym.restype = _KeySym
_x11.XKeysymToKeycode.argtypes = [_Display, _KeySym]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XkbKeycodeToKeysym.argtypes = [_Display, ctypes.c_ubyte, ctypes.c_int, ctypes.c_int]
_x11.XkbKeycodeToKeysym.restype = _KeySym
_x11.XDisplayKeycodes.argtypes = [_Display, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
_x11.XGetKeyboardMapping.argtypes = [_Display, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
_x11.XGetKeyboardMapping.restype = ctypes.POINTER(_KeySym)
_x11.XChangeKeyboardMapping.argtypes = [_Display, ctypes.c_int, ctypes.c_int, ctypes.POINTER(_KeySym), ctypes.c_int]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XQueryPointer.argtypes = [_Display, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                               ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                               ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                               ctypes.POINTER(ctypes.c_uint)]


class _XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", _Window), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_x11.XQueryTree.argtypes = [_Display, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                            ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
_x11.XGetWindowAttributes.argtypes = [_Display, _Window, ctypes.POINTER(_XWindowAttributes)]
_x11.XTranslateCoordinates.argtypes = [_Display, _Window, _Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(_Window)]
_x11.XFetchName.argtypes = [_Display, _Window, ctypes.POINTER(ctypes.c_char_p)]
_x11.XGetInputFocus.argtypes = [_Display, ctypes.POINTER(_Window), ctypes.POINTER(ctypes.c_int)]

_x11.XGetImage.argtypes = [_Display, _Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]

_xtst.XTestQueryExtension.argtypes = [_Display] + [ctypes.POINTER(ctypes.c_int)] * 4
_xtst.XTestFakeMotionEvent.argtypes = [_Display, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [_Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [_Display, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

# Windows come and go while the tree is walked: a request about one that has
# just gone fails harmlessly instead of ending the process (Xlib's default).
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_x11.XSetErrorHandler.restype = ctypes.c_void_p
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)
_x11.XSetErrorHandler(_ignore_errors)

_ZPixmap = 2
_ALL_PLANES = 0xFFFFFFFF

# Key names a journey may use beside single characters ("ctrl+i", "Return").
_MODIFIERS = {"ctrl": "Control_L", "control": "Control_L", "shift": "Shift_L", "alt": "Alt_L", "super": "Super_L"}
_ALIASES = {"enter": "Return", "return": "Return", "esc": "Escape", "escape": "Escape", "tab": "Tab",
            "backspace": "BackSpace", "delete": "Delete", "del": "Delete", "space": "space",
            "left": "Left", "right": "Right", "up": "Up", "down": "Down", "home": "Home", "end": "End",
            "pageup": "Prior", "pagedown": "Next"}

# Buttons as X numbers them.
LEFT, MIDDLE, RIGHT, WHEEL_UP, WHEEL_DOWN = 1, 2, 3, 4, 5


class Display:
    """One connection to the X server of a journey."""

    def __init__(self, name):
        self.name = name
        self._dpy = _x11.XOpenDisplay(name.encode())
        if not self._dpy:
            raise RuntimeError("cannot open X display " + name)
        dummy = [ctypes.c_int() for _ in range(4)]
        if not _xtst.XTestQueryExtension(self._dpy, *[ctypes.byref(d) for d in dummy]):
            raise RuntimeError("the X server has no XTest extension")
        self._root = _x11.XDefaultRootWindow(self._dpy)
        screen = _x11.XDefaultScreen(self._dpy)
        self.width = _x11.XDisplayWidth(self._dpy, screen)
        self.height = _x11.XDisplayHeight(self._dpy, screen)
        self._spare_keycode = None
        # Pause after each event so the application sees them as a hand makes
        # them (a press and a release in the same microsecond can be merged).
        self.step = 0.012

    def close(self):
        if self._dpy:
            _x11.XCloseDisplay(self._dpy)
            self._dpy = None

    def _sync(self):
        _x11.XSync(self._dpy, 0)

    # ---- pointer -----------------------------------------------------------

    def pointer(self):
        root, child = _Window(), _Window()
        rx, ry, wx, wy = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        _x11.XQueryPointer(self._dpy, self._root, ctypes.byref(root), ctypes.byref(child), ctypes.byref(rx),
                           ctypes.byref(ry), ctypes.byref(wx), ctypes.byref(wy), ctypes.byref(mask))
        return rx.value, ry.value

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self._dpy, -1, int(round(x)), int(round(y)), 0)
        self._sync()
        time.sleep(self.step)

    def glide(self, x, y, steps=12, pause=None):
        """Moves the pointer to (x, y) in even steps, as a hand does."""
        x0, y0 = self.pointer()
        for i in range(1, steps + 1):
            _xtst.XTestFakeMotionEvent(self._dpy, -1, int(round(x0 + (x - x0) * i / steps)),
                                       int(round(y0 + (y - y0) * i / steps)), 0)
            self._sync()
            time.sleep(self.step if pause is None else pause)

    def button(self, button, down):
        _xtst.XTestFakeButtonEvent(self._dpy, button, 1 if down else 0, 0)
        self._sync()
        time.sleep(self.step)

    def click(self, x, y, button=LEFT, count=1):
        self.move(x, y)
        for _ in range(count):
            self.button(button, True)
            self.button(button, False)
        time.sleep(0.05)

    def double_click(self, x, y):
        self.click(x, y, count=2)

    def drag(self, x0, y0, x1, y1, steps=24, hold=0.15, pause=0.02, modifiers=(), over=None):
        """Presses at (x0, y0), moves in steps to (x1, y1), waits a moment
        over the target (drop targets see a hover first) and releases.
        over(), when given, runs while the pointer waits over the target,
        before the release (to grab the drop target's feedback)."""
        self.move(x0, y0)
        for m in modifiers:
            self._key_event(self._keycode(_MODIFIERS.get(m, m))[0], True)
        self.button(LEFT, True)
        time.sleep(0.05)
        # A first small move past the platform's drag distance, then the way.
        self.glide(x0 + (4 if x1 >= x0 else -4), y0 + (4 if y1 >= y0 else -4), steps=2, pause=pause)
        self.glide(x1, y1, steps=steps, pause=pause)
        time.sleep(hold)
        if over:
            over()
        self.move(x1, y1)
        self.button(LEFT, False)
        for m in reversed(modifiers):
            self._key_event(self._keycode(_MODIFIERS.get(m, m))[0], False)
        time.sleep(0.1)

    def wheel(self, x, y, notches, pause=0.03):
        """Turns the wheel over (x, y): positive notches scroll down."""
        self.move(x, y)
        b = WHEEL_DOWN if notches > 0 else WHEEL_UP
        for _ in range(abs(notches)):
            self.button(b, True)
            self.button(b, False)
            time.sleep(pause)

    # ---- keyboard ----------------------------------------------------------

    def _key_event(self, keycode, down):
        _xtst.XTestFakeKeyEvent(self._dpy, keycode, 1 if down else 0, 0)
        self._sync()
        time.sleep(self.step)

    def _keycode(self, keysym_name):
        """(keycode, needs_shift) for a keysym name, mapping it onto a spare
        keycode when the keyboard map has no key for it."""
        sym = _x11.XStringToKeysym(keysym_name.encode())
        if not sym:
            raise ValueError("no such key: " + keysym_name)
        return self._keycode_for_sym(sym)

    def _keycode_for_sym(self, sym):
        code = _x11.XKeysymToKeycode(self._dpy, sym)
        if code:
            if _x11.XkbKeycodeToKeysym(self._dpy, code, 0, 0) == sym:
                return code, False
            if _x11.XkbKeycodeToKeysym(self._dpy, code, 0, 1) == sym:
                return code, True
        return self._remap(sym), False

    def _remap(self, sym):
        if self._spare_keycode is None:
            lo, hi = ctypes.c_int(), ctypes.c_int()
            _x11.XDisplayKeycodes(self._dpy, ctypes.byref(lo), ctypes.byref(hi))
            per = ctypes.c_int()
            count = hi.value - lo.value + 1
            syms = _x11.XGetKeyboardMapping(self._dpy, lo.value, count, ctypes.byref(per))
            spare = None
            for i in range(count - 1, -1, -1):
                if all(syms[i * per.value + j] == 0 for j in range(per.value)):
                    spare = lo.value + i
                    break
            _x11.XFree(syms)
            if spare is None:
                raise RuntimeError("no spare keycode to type an unmapped character")
            self._spare_keycode = spare
        arr = (_KeySym * 2)(sym, sym)
        _x11.XChangeKeyboardMapping(self._dpy, self._spare_keycode, 2, arr, 1)
        self._sync()
        time.sleep(0.05)
        return self._spare_keycode

    def key(self, combo):
        """Presses and releases a key or a chord: "Return", "ctrl+i",
        "ctrl+shift+z", "Tab", or a single character."""
        parts = combo.split("+") if len(combo) > 1 else [combo]
        mods, name = parts[:-1], parts[-1]
        held = [self._keycode(_MODIFIERS[m.lower()])[0] for m in mods]
        if len(name) == 1:
            code, shift = self._keycode_for_sym(self._char_sym(name))
        else:
            code, shift = self._keycode(_ALIASES.get(name.lower(), name))
        shift_code = self._keycode("Shift_L")[0]
        if shift and shift_code not in held:
            held.append(shift_code)
        for c in held:
            self._key_event(c, True)
        self._key_event(code, True)
        self._key_event(code, False)
        for c in reversed(held):
            self._key_event(c, False)

    @staticmethod
    def _char_sym(ch):
        o = ord(ch)
        if 0x20 <= o <= 0x7E or 0xA0 <= o <= 0xFF:
            return o
        return 0x01000000 | o  # the keysym of any other Unicode character

    def type(self, text, pause=0.0):
        """Types text one key at a time (upper case and symbols with Shift)."""
        for ch in text:
            if ch == "\n":
                self.key("Return")
            elif ch == "\t":
                self.key("Tab")
            else:
                self.key(ch)
            if pause:
                time.sleep(pause)

    # ---- windows -----------------------------------------------------------

    def windows(self):
        """The named windows on screen (mapped, viewable), outermost first:
        dicts of id, name and root geometry (x, y, w, h)."""
        out = []

        def walk(window, depth):
            root, parent = _Window(), _Window()
            children = ctypes.POINTER(_Window)()
            count = ctypes.c_uint()
            if not _x11.XQueryTree(self._dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
                return
            ids = [children[i] for i in range(count.value)]
            if children:
                _x11.XFree(children)
            for w in ids:
                attrs = _XWindowAttributes()
                if not _x11.XGetWindowAttributes(self._dpy, w, ctypes.byref(attrs)) or attrs.map_state != 2:
                    continue
                name = ctypes.c_char_p()
                if _x11.XFetchName(self._dpy, w, ctypes.byref(name)) and name.value is not None:
                    text = name.value.decode("latin-1")
                    _x11.XFree(name)
                    rx, ry, child = ctypes.c_int(), ctypes.c_int(), _Window()
                    _x11.XTranslateCoordinates(self._dpy, w, self._root, 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                                               ctypes.byref(child))
                    out.append({"id": w, "name": text, "box": (rx.value, ry.value, attrs.width, attrs.height)})
                elif depth < 3:
                    walk(w, depth + 1)

        walk(self._root, 0)
        return out

    def focused_window(self):
        w, revert = _Window(), ctypes.c_int()
        _x11.XGetInputFocus(self._dpy, ctypes.byref(w), ctypes.byref(revert))
        return w.value

    # ---- screen ------------------------------------------------------------

    def grab(self, x=0, y=0, w=None, h=None):
        """The screen (or a part of it) as the X server holds it now."""
        w = self.width - x if w is None else w
        h = self.height - y if h is None else h
        self._sync()
        img = _x11.XGetImage(self._dpy, self._root, x, y, w, h, _ALL_PLANES, _ZPixmap)
        if not img:
            raise RuntimeError("XGetImage failed")
        try:
            im = img.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError("unexpected %d bits per pixel" % im.bits_per_pixel)
            raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return image.Image.from_bgrx(raw, im.width, im.height, im.bytes_per_line, origin=(x, y))
        finally:
            _x11.XDestroyImage(img)
