#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: corpus/plugin, corpus/reply
and corpus/profile beside this file.

fuzz_plugin and fuzz_reply read their inputs with libFuzzer's
FuzzedDataProvider, which takes integers and booleans from the end of the
input and byte strings from its front. The Seed class below writes values in
the order the targets read them (clang evaluates call arguments left to
right, as the targets assume), so each seed is a readable script: home X,
jog Y, stream blocks. Run it again after changing what a target reads.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    def __init__(self):
        self.front = bytearray()
        self.tail = []  # bytes in the order they are taken from the end

    def int_range(self, value, lo, hi, bits=64):
        span = hi - lo
        assert lo <= value <= hi
        count, offset = 0, 0
        while offset < bits and (span >> offset) > 0:
            count += 1
            offset += 8
        r = value - lo
        self.tail += [(r >> (8 * (count - 1 - i))) & 0xFF for i in range(count)]

    def boolean(self, b):
        self.int_range(1 if b else 0, 0, 255, 8)

    def u8(self, v):
        self.int_range(v, 0, 255, 8)

    def double_range(self, v, lo, hi):
        p = (v - lo) / (hi - lo)
        self.int_range(min(2**64 - 1, int(round(p * (2**64 - 1)))), 0, 2**64 - 1)

    def raw(self, data):
        self.front += bytes(data)

    def data(self):
        return bytes(self.front) + bytes(reversed(self.tail))


# ---- fuzz_plugin ----

class Plugin(Seed):
    """The reads of fuzz_plugin.cpp, in its order."""

    def __init__(self, switches=None, stuck=(), probe=None):
        super().__init__()
        switches = switches or {}
        for k in range(4):
            if k in switches:
                position, direction, active_low = switches[k]
                self.boolean(True)
                self.int_range(position, -3000, 3000, 32)
                self.boolean(direction > 0)
                self.boolean(active_low)
            else:
                self.boolean(False)
            self.int_range(0 if k in stuck else 1, 0, 15, 32)
        if probe is None:
            self.boolean(False)
        else:
            self.boolean(True)
            self.int_range(probe[0], -3000, 100, 32)
            self.boolean(probe[1])
        self.fields = []

    # values as pickDouble and pickInt take them
    def double(self, v):
        if v == 0.0:
            self.int_range(0, 0, 7, 32)
        else:
            self.int_range(5, 0, 7, 32)
            self.double_range(v + (0.25 if v > 0 else -0.25), -300.0, 300.0)

    def integer(self, v):
        if v == 0:
            self.int_range(0, 0, 4, 32)
        else:
            self.int_range(2, 0, 4, 32)
            self.int_range(v, -5000, 5000, 32)

    def field(self, case, k=0, *values):
        """One setRandomField: the axis, the case, then its values as
        (kind, value) pairs: 'd' double, 'i' int, 'b' byte, 's' signal index."""
        self.int_range(k, 0, 3, 32)
        self.int_range(case, 0, 27, 32)
        for kind, v in values:
            if kind == 'd':
                self.double(v)
            elif kind == 'i':
                self.integer(v)
            elif kind == 'b':
                self.u8(v)
            elif kind == 's32':
                self.int_range(v, 0, 31, 32)
            elif kind == 's16':
                self.int_range(v, 0, 15, 32)

    def setup(self, fields, step_pos=(0, 0, 0, 0), steps=120):
        self.int_range(len(fields), 0, 40, 32)
        for f in fields:
            self.field(*f)
        for p in step_pos:
            self.int_range(p, -2000, 2000, 32)
        self.int_range(steps, 1, 120, 32)

    def op(self, code, axis=-1):
        self.int_range(axis, -1, 4, 16)
        self.int_range(code, 0, 14, 32)

    def home(self, axis):
        self.op(0, axis)

    def jog_on(self, axis, direction):
        self.op(1, axis)
        self.int_range(direction, -1, 1, 16)
        self.boolean(True)  # SpeedNorm 0: the axis speed and the jog percentage

    def jog_off(self, axis):
        self.op(2, axis)

    def probe(self):
        self.op(3)

    def purge(self):
        self.op(4)
        self.int_range(0, -32768, 32767, 16)

    def reset(self):
        self.op(5)

    def notify(self, ident):
        self.op(6)
        self.boolean(ident == -1)
        if ident != -1:
            self.int_range(ident, -2**31, 2**31 - 1, 32)

    def block(self, steps, line):
        self.op(8)
        for s in steps:
            self.double(s)
        self.integer(line)

    def set_mode(self, mode):
        self.op(10)
        self.int_range(mode, -2, 13, 32)

    def update(self, n=1):
        for _ in range(n):
            self.op(11)


def axis_settings(k, velocity=10.0, accel=100.0, steps_per_unit=200.0):
    return [(3, k, ('d', steps_per_unit)), (17, k, ('d', velocity)), (18, k, ('d', accel))]


def plugin_seeds():
    seeds = {}

    s = Plugin()
    s.setup([(3, k, ('d', 200.0)) for k in range(4)])
    for i in range(10):
        for j in range(4):
            s.block([10.5 + j, -20.25, 0.0, 127.0 if i % 2 else -127.0], 10 * i + j)
        s.update()
    s.update(4)
    seeds["stream"] = s.data()

    s = Plugin()
    s.setup([(0, 0, ('b', 1)), (1, 0, ('i', 300)), (2, 0, ('i', -300)), (1, 1, ('i', 50)), (2, 1, ('i', -50)),
             (4, 1, ('b', 1))])
    for i in range(12):
        s.block([60.0, 30.0, -5.0, 1.0], i)
        s.update()
    s.update(3)
    seeds["stream-soft-limits-reversed"] = s.data()

    s = Plugin(switches={0: (-400, -1, False)})
    s.setup([(8, 0, ('s32', 2), ('b', 1)), (19, 0, ('i', 50))] + axis_settings(0) + [(21, 0, ('i', 100))])
    s.home(0)
    s.update(40)
    seeds["home-x"] = s.data()

    s = Plugin(switches={0: (-400, -1, False), 3: (-300, -1, True)})
    s.setup([(5, 0, ('b', 1)), (6, 0, ('b', 1)), (7, 0, ('i', 0)), (8, 0, ('s32', 2), ('b', 1)),
             (8, 0, ('s32', 11), ('b', 1)), (9, 0, ('s32', 11), ('b', 1)), (19, 0, ('i', 50))] + axis_settings(0))
    s.home(0)
    s.update(60)
    seeds["home-x-with-slaved-a"] = s.data()

    s = Plugin(switches={2: (500, 1, False)}, stuck=(2,))
    s.setup([(8, 2, ('s32', 8), ('b', 1)), (19, 2, ('i', 100)), (20, 2, ('b', 1))] + axis_settings(2))
    s.home(2)
    s.update(30)
    seeds["home-z-stuck-switch"] = s.data()

    # Host blocks during a homing without ramp (ramp time below one period):
    # they fill the buffer past 81 bytes as the switch is seen, so the
    # ramp-down makes no period and steps back from ramp position 0, twice;
    # they also carry X off the switch, so the seek resumes at the next update.
    s = Plugin(switches={0: (-30, -1, False)})
    s.setup([(8, 0, ('s32', 2), ('b', 1)), (19, 0, ('i', 250)), (3, 0, ('d', 299.0)), (17, 0, ('d', 0.75)),
             (18, 0, ('d', 299.0))])
    s.home(0)
    s.update(2)
    for _ in range(2):
        for i in range(21):
            s.block([127.0, 0.0, 0.0, 0.0], i)
        s.update()
    s.update(3)
    seeds["home-blocks-during-ramp-down"] = s.data()

    s = Plugin()
    s.setup([(26, 0, ('d', 100.0))] + axis_settings(1) + axis_settings(3, velocity=2.0))
    s.jog_on(1, 1)
    s.update(8)
    s.jog_off(1)
    s.update(8)
    s.jog_on(3, -1)
    s.update(3)
    s.jog_off(3)
    s.update(10)
    seeds["jog-y-and-slow-a"] = s.data()

    s = Plugin(probe=(-300, False))
    s.setup([(8, 0, ('s32', 22), ('b', 1))] + axis_settings(2))
    s.probe()
    s.update(50)
    seeds["probe"] = s.data()

    s = Plugin()
    s.setup([(21, k, ('i', 1000 * (k + 1))) for k in range(4)] + [(13, 0, ('b', 1), ('b', 1), ('b', 0)),
             (11, 0, ('s16', 0), ('b', 1)), (12, 0, ('s16', 0), ('b', 1)), (14, 0, ('d', 120.0))])
    s.block([5.0, 5.0, 5.0, 5.0], 1)
    s.update(2)
    s.purge()
    s.update(2)
    s.notify(-1)
    s.update()
    s.reset()
    s.update(3)
    s.set_mode(7)
    s.update(3)
    seeds["purge-notify-reset-outputs"] = s.data()
    return seeds


# ---- fuzz_reply ----

def reply_seed(replies):
    """Each reply: its bytes and the polls before it shows."""
    s = Seed()
    for data, polls in replies:
        s.int_range(len(data), 1, 20)
        s.raw(data)
        s.int_range(polls, 0, 3, 32)
    return s.data()


def reply_seeds():
    ok = bytes([0xDD, 0x41, 0x00])
    return {
        "normal": reply_seed([(ok, 0), (bytes([0xDD, 0x00, 0x00]), 1), (ok, 0)]),
        "two-bytes": reply_seed([(bytes([0xDD, 0x41]), 0), (bytes([0xDD, 0x08]), 2)]),
        "lone-dd": reply_seed([(ok, 0), (bytes([0xDD]), 0)]),
        "four-byte-lead": reply_seed([(bytes([0x55, 0xDD, 0x41, 0x00]), 0), (bytes([0xDD, 0xDD, 0x41, 0x00]), 0)]),
        "fourteen-bytes": reply_seed([(bytes([0xDD, 0x41]) + bytes(12), 3)]),
        "wrong-05-dd": reply_seed([(ok, 0), (bytes([0x05, 0xDD, 0x00]), 0)]),
        "late": reply_seed([(ok, 3), (ok, 3), (bytes([0xDD, 0x80, 0x00]), 2)]),
    }


# ---- fuzz_profile ----

SECTION = (b'<?xml version="1.0" encoding="utf-8"?>\n<profile>\n  <Preferences>\n    <Units>1</Units>\n'
           b'  </Preferences>\n  <Vostrel-Axis-USB>\n    <Dlg>True</Dlg>\n    <Axis>\n      <X>True</X>\n'
           b'      <Y>False</Y>\n      <Z>True</Z>\n    </Axis>\n  </Vostrel-Axis-USB>\n</profile>\n')
NO_SECTION = (b'<profile>\n  <Motor0 Steps="2000" Vel="600.5"/>\n  <Ports>\n    <Port1 Address="0x378"/>\n'
              b'  </Ports>\n</profile>\n')


def profile_seed(body, ops=b""):
    return bytes([len(ops)]) + ops + body


# The tables of fuzz_profile.cpp, by index.
KEYS = ["Dlg", "Axis/X", "Axis/Y", "Axis/Z", "Axis", "Axis/X/Deep", "Dlg/Sub", "", "/", "Axis//X", "/Dlg",
        "Axis/X/", "1bad", "with space", "a:b", "\u00e9t\u00e9", "Vostrel-Axis-USB", "_x.y-z", None]
STRINGS = ["True", "False", "true", " True", "1", "", "<&>\"'", "]]>", "caf\u00e9", "\u20ac 5", "\U0001F527",
           "tab\there", "line\nend", "cr\rhere", "ctl\x01\x1f", "\xff\xfe", "\xc3", "x  y", "  ", "\n"]
INTS = [0, 1, -1, 42, 2**31 - 1, -2**31, 1000000]
DOUBLES = ["0", "-0", "1.5", "-2.25", "1e300", "-1e-300", "pi", "nan", "inf", "-inf"]


class ProfileOps(Seed):
    """The operations part of a fuzz_profile input, in the target's order."""

    def store(self, section=0, simple_path=True, ops=()):
        self.int_range(0, 0, 3, 32)  # the store run
        self.int_range(section, 0, 4)
        self.int_range(0 if simple_path else 7, 0, 7, 32)
        self.int_range(len(ops), 0, 12, 32)
        for kind, key, value in ops:
            self.int_range(KEYS.index(key), 0, len(KEYS) - 1)
            self.int_range({"bool": 0, "int": 1, "double": 2, "string": 3, "set": 4, "read": 5}[kind], 0, 7, 32)
            if kind == "bool":
                self.boolean(value)
            elif kind == "int":
                self.int_range(INTS.index(value), 0, len(INTS) - 1)
            elif kind == "double":
                self.int_range(DOUBLES.index(value), 0, len(DOUBLES) - 1)
            elif kind in ("string", "set"):
                self.int_range(STRINGS.index(value), 0, len(STRINGS) - 1)
        return self

    def save_unloaded(self):
        self.int_range(3, 0, 3, 32)
        return self

    def shutdown(self, toggle_dlg):
        self.int_range(3, 0, 3, 32)
        self.boolean(toggle_dlg)
        return self


def profile_seeds():
    return {
        "section.xml": profile_seed(SECTION),
        "no-section.xml": profile_seed(NO_SECTION),
        "odd-values.xml": profile_seed(
            b'<Mach3Mill><Vostrel-Axis-USB><Dlg> True</Dlg><Dlg>True</Dlg><Axis><X>true</X><Y>1</Y></Axis>'
            b'<Other>keep</Other></Vostrel-Axis-USB></Mach3Mill>'),
        "latin1.xml": profile_seed(
            b'<?xml version="1.0" encoding="ISO-8859-1"?>\n<profile><Name>Fr\xe4se M\xfcller</Name>'
            b'<Vostrel-Axis-USB><Dlg>False</Dlg></Vostrel-Axis-USB></profile>\n'),
        "utf8-text-cdata.xml": profile_seed(
            '<profile><Title>caf\u00e9 \u20ac \U0001F527</Title><Note><![CDATA[a<b & \u00e9]]></Note>'
            '<Vostrel-Axis-USB/></profile>'.encode('utf-8')),
        "utf8-name.xml": profile_seed(
            '<profile><Gr\u00f6\u00dfe>1</Gr\u00f6\u00dfe><!-- f\u00fcr --></profile>'.encode('utf-8')),
        "utf16.xml": profile_seed(
            '<?xml version="1.0" encoding="UTF-16"?>\n<profile><Vostrel-Axis-USB><Dlg>True</Dlg>'
            '</Vostrel-Axis-USB></profile>'.encode('utf-16')),
        "doctype-pi-comment.xml": profile_seed(
            b'<?xml version="1.0"?>\n<!DOCTYPE profile [<!ENTITY e "x">]>\n<?mach3 keep="1"?>\n'
            b'<!-- host profile -->\n<profile a="1" b="&amp;&#9;&lt;">mixed <b>bold</b> tail&#13;'
            b'<Vostrel-Axis-USB><Axis><X>False</X></Axis></Vostrel-Axis-USB></profile>\n'),
        # Not well-formed, so refused by the reader: "--" inside a comment,
        # a comment ending in "-", CDATA outside the root element, a
        # reference in the declaration.
        "comment-dashes.xml": profile_seed(
            b'<profile><!-- old -- setting --><!-- last -->\n<Vostrel-Axis-USB><Dlg>True</Dlg>'
            b'</Vostrel-Axis-USB><!-- end ---></profile>'),
        "cdata-outside-root.xml": profile_seed(
            '<profile><Vostrel-Axis-USB/></profile><![CDATA[caf\u00e9]]><![CDATA[plain]]>'.encode('utf-8')),
        "declaration-reference.xml": profile_seed(
            b'<?xml version="1.0&#13;" encoding="utf-8"?><profile><Vostrel-Axis-USB/></profile>'),
        "malformed.xml": profile_seed(b'<profile><Vostrel-Axis-USB><Dlg>True</Dlg></profile>\n'),
        "bare-ampersand.xml": profile_seed(b'<profile><Name>Tom & Jerry</Name><Vostrel-Axis-USB/></profile>'),
        "second-root.xml": profile_seed(b'<profile><Vostrel-Axis-USB/></profile>\n<profile/>'),
        # Entities of the internal subset, white space from references, an
        # external entity and an external DTD (neither read), windows-1252,
        # CR LF line ends, and one level deeper than the store reads.
        "entities.xml": profile_seed(
            b'<!DOCTYPE profile [\n<!ENTITY yes "True">\n<!ENTITY rows "<X>False</X><Y>&yes;</Y>">\n'
            b'<!ENTITY sp " "><!-- inside -->\n]>\n<profile><Name a="&yes;&sp;">&sp;&#32;</Name>'
            b'<Vostrel-Axis-USB><Dlg>&yes;</Dlg><Axis>&rows;</Axis></Vostrel-Axis-USB></profile>\n'),
        "external-entity.xml": profile_seed(
            b'<!DOCTYPE profile [<!ENTITY ext SYSTEM "/etc/hostname">]>\n'
            b'<profile><Name>&ext;</Name><Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>'),
        "external-dtd.xml": profile_seed(
            b'<!DOCTYPE profile SYSTEM "profile.dtd">\n'
            b'<profile a="&nbsp;"><Vostrel-Axis-USB><Dlg>&yes;</Dlg></Vostrel-Axis-USB></profile>'),
        "windows-1252.xml": profile_seed(
            b'<?xml version="1.0" encoding="windows-1252"?>\n<profile><Tool>\x80 \x93D\xfcse\x94 \x81</Tool>'
            b'<Vostrel-Axis-USB><Dlg>False</Dlg></Vostrel-Axis-USB></profile>\n'),
        "crlf.xml": profile_seed(
            b'<?xml version="1.0"?>\r\n<profile>\r\n  <Name>two\r\nlines</Name>\r\n  <Vostrel-Axis-USB>'
            b'<Dlg>True</Dlg></Vostrel-Axis-USB>\r\n</profile>\r\n'),
        "utf16be-doctype.xml": profile_seed(
            '<!DOCTYPE profile [<!ENTITY n "\u20ac"><!-- \u00e9 --><?p x?>]>\r\n<profile a="&n;">&n;'
            '<Vostrel-Axis-USB><Dlg>True</Dlg></Vostrel-Axis-USB></profile>\r\n'.encode('utf-16-be')),
        "too-deep.xml": profile_seed(b'<profile>' + b'<a>' * 1000 + b'</a>' * 1000 + b'</profile>'),
        "empty-root.xml": profile_seed(b'<r/>'),
        # With operations: typed writes of the plug-in's keys, a key on a
        # key, keys that are no element path; values of white space only;
        # a save of what did not load; the shut-down save.
        "ops-writes.xml": profile_seed(SECTION, ProfileOps().store(ops=[
            ("bool", "Dlg", False), ("bool", "Axis/X", False), ("double", "Axis/Y", "nan"),
            ("int", "Dlg/Sub", -2**31), ("string", "Axis//X", "True"), ("read", "Axis/X/", None),
            ("string", "Axis", "caf\u00e9"), ("bool", "Axis/Z", True)]).data()),
        "ops-whitespace-values.xml": profile_seed(NO_SECTION, ProfileOps().store(ops=[
            ("string", "Dlg", "\n"), ("string", "Axis/X", "  "), ("set", "Axis/Y", "")]).data()),
        "ops-whole-keys.xml": profile_seed(SECTION, ProfileOps().store(simple_path=False, ops=[
            ("bool", "Axis/X", True), ("bool", "Dlg", False)]).data()),
        "ops-save-unloaded.xml": profile_seed(b'<profile><Vostrel-Axis-USB>', ProfileOps().store(ops=[
            ("bool", "Dlg", True)]).save_unloaded().data()),
        "ops-shutdown.xml": profile_seed(NO_SECTION, ProfileOps().shutdown(True).data()),
        "ops-shutdown-malformed.xml": profile_seed(b'<profile><Dlg>True</Dlg', ProfileOps().shutdown(False).data()),
    }


def write(folder, seeds):
    path = os.path.join(HERE, "corpus", folder)
    os.makedirs(path, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    write("plugin", plugin_seeds())
    write("reply", reply_seeds())
    write("profile", profile_seeds())
