"""A variable file of many variables for the browser view at scale: the demo's
variables first (so the demo's checks hold), two small groups whose names
pick them out for the sorting checks, and generated variables up to the
total over holding registers, input registers and coils."""

import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Named against their places: sorted by area and address they read 5 2 6 3 4 1.
PLACES = [("zz_place_1", 4, "400"), ("zz_place_2", 1, "10.0"), ("zz_place_3", 3, "100"),
          ("zz_place_4", 4, "24"), ("zz_place_5", 1, "2.3"), ("zz_place_6", 3, "4")]
PLACE_ORDER = ["zz_place_5", "zz_place_2", "zz_place_6", "zz_place_3", "zz_place_4",
               "zz_place_1"]
# Five u16 holding registers from byte address VALUES_AT, written by the test.
VALUES_AT = 1800
VALUES = ["zz_value_%d" % i for i in range(1, 6)]
# More elements than a row has pin buttons: 40151..40162.
LONG = ("zz_pins", "300", 12)


def write(path, total):
    lines = [open(os.path.join(ROOT, "tools", "demo.vars"), encoding="ascii").read()]
    lines += ["%s %d %s 1" % p for p in PLACES]
    lines += ["%s 4 %d 1" % (name, VALUES_AT + 2 * i) for i, name in enumerate(VALUES)]
    lines += ["%s 4 %s %d" % LONG]
    count = sum(1 for line in lines[0].splitlines()
                if line.strip() and not line.startswith("#")) + len(PLACES) + len(VALUES) + 1
    word = {3: 1000, 4: 1000}
    bit = 800 * 8
    n = 0
    while count < total:
        line = n // 500
        kind = n % 10
        if kind < 5:
            types = ["u16", "u16", "i16", "hex", "f32"]
            t = types[n % 5]
            words = 2 if t == "f32" else 1
            lines.append("line%02d_hold%05d 4 %d %d 1 %s" % (line, n, 2 * word[4], words, t))
            word[4] += words
        elif kind < 8:
            lines.append("line%02d_inp%05d 3 %d 1" % (line, n, 2 * word[3]))
            word[3] += 1
        else:
            lines.append("line%02d_coil%05d 1 %d.%d 1" % (line, n, bit // 8, bit % 8))
            bit += 1
        n += 1
        count += 1
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    return path
