#!/usr/bin/python3
"""Checks packed CAN data against canmatrix: reads lines from a test program on standard input

  SIG <message> <signal> <raw value>
  MSG <message> <16 hex digits>

and compares every MSG line with canmatrix packing the raw values of its signals (a signal the program
left out packs as 0). Messages canmatrix does not read in full (it drops a signal line, such as one with
an infinite limit) and multiplexed messages are not compared.
Prints "OK <count>" or the mismatches (exit status 1).
"""
import contextlib
import logging
import os
import sys

logging.disable(logging.CRITICAL)
import canmatrix.formats  # noqa: E402

# canmatrix prints the lines it cannot read on standard output; only the verdict goes there.
with open(os.devnull, "w") as quiet, contextlib.redirect_stdout(quiet):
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
        program = values.get(parts[1], {})
        if frame is None or frame.is_multiplexed or not set(program) <= {s.name for s in frame.signals}:
            continue
        # canmatrix packs raw values here (Frame.encode -> signals_to_bytes).
        raw = {s.name: program.get(s.name, 0) for s in frame.signals}
        expected = bytes(frame.encode(raw)).ljust(8, b"\0")[:8].hex().upper()
        checked += 1
        if expected != parts[2].upper():
            bad.append("%s: program %s canmatrix %s" % (parts[1], parts[2], expected))
if bad or checked == 0:
    print("\n".join(bad) or "nothing checked")
    sys.exit(1)
print("OK %d" % checked)
