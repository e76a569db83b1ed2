#!/usr/bin/python3
"""Checks packed CAN data against canmatrix: reads lines from a test program on standard input

  SIG <message> <signal> <raw value>
  MSG <message> <16 hex digits>

and compares every MSG line with canmatrix packing the raw values of its signals.
Prints "OK <count>" or the mismatches (exit status 1).
"""
import logging
import sys

logging.disable(logging.CRITICAL)
import canmatrix.formats  # noqa: E402

db = canmatrix.formats.loadp_flat(sys.argv[1])
values = {}
checked = 0
bad = []
for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    if parts[0] == "SIG":
        values.setdefault(parts[1], {})[parts[2]] = int(parts[3])
    elif parts[0] == "MSG":
        frame = db.frame_by_name(parts[1])
        # canmatrix packs raw values here (Frame.encode -> signals_to_bytes).
        raw = {s.name: values[parts[1]][s.name] for s in frame.signals}
        expected = bytes(frame.encode(raw)).ljust(8, b"\0")[:8].hex().upper()
        checked += 1
        if expected != parts[2].upper():
            bad.append("%s: program %s canmatrix %s" % (parts[1], parts[2], expected))
if bad or checked == 0:
    print("\n".join(bad) or "nothing checked")
    sys.exit(1)
print("OK %d" % checked)
