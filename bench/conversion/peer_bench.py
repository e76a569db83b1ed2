#!/usr/bin/python3
"""Peer side of the conversion benchmark.

  peer_bench.py makeblf OUT.blf N     N CAN frames, compressed containers (python-can BLFWriter)
  peer_bench.py blf2asc IN.blf OUT    python-can reads the BLF and writes ASC; prints seconds, frames, max RSS KiB
  peer_bench.py loaddbc IN.dbc        canmatrix loads the DBC; prints processor seconds, signals, max RSS KiB
  peer_bench.py checkcsv IN.dbc CSV   every signal canmatrix reads is a row of the detailed CSV with the same
                                      identifier, start bit, length, byte order, factor and offset;
                                      prints "OK <signals>" or the first mismatches (exit status 1)
"""
import logging
import resource
import sys
import time

logging.disable(logging.CRITICAL)


def maxrss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


if sys.argv[1] == "makeblf":
    import can
    n = int(sys.argv[3])
    with can.BLFWriter(sys.argv[2]) as w:
        for i in range(n):
            w.on_message_received(can.Message(timestamp=1.0 + i * 0.0005, arbitration_id=0x18FEF100 + (i % 64),
                                              is_extended_id=True, is_rx=bool(i % 5), dlc=8,
                                              data=bytes((i + k) & 0xFF for k in range(8)), channel=i % 2))
elif sys.argv[1] == "blf2asc":
    import can
    t0 = time.perf_counter()
    n = 0
    with can.ASCWriter(sys.argv[3]) as w:
        for msg in can.BLFReader(sys.argv[2]):
            w.on_message_received(msg)
            n += 1
    print("%.3f %d %d" % (time.perf_counter() - t0, n, maxrss()))
elif sys.argv[1] == "checkcsv":
    import csv
    import canmatrix.formats
    db = canmatrix.formats.loadp_flat(sys.argv[2])
    rows = {}
    with open(sys.argv[3], encoding="utf-8", newline="") as f:
        for r in list(csv.reader(f))[1:]:
            rows[(r[3], r[8])] = r
    bad = []
    n = 0
    for frame in db.frames:
        for s in frame.signals:
            n += 1
            key = ("0X%08X" % frame.arbitration_id.id, s.name)
            r = rows.get(key)
            want = (str(s.get_startbit(bit_numbering=1, start_little=True)), str(s.size),
                    "Intel" if s.is_little_endian else "Motorola", float(s.factor), float(s.offset))
            got = r and (r[9], r[10], r[2], float(r[11]), float(r[12]))
            if got != want:
                bad.append("%s %s: csv %s canmatrix %s" % (key[0], key[1], got, want))
    if bad:
        print("MISMATCH %d of %d: %s" % (len(bad), n, "; ".join(bad[:3])))
        sys.exit(1)
    print("OK %d signals" % n)
elif sys.argv[1] == "loaddbc":
    import canmatrix.formats
    t0 = time.process_time()
    db = canmatrix.formats.loadp_flat(sys.argv[2])
    n = sum(len(f.signals) for f in db.frames)
    print("%.4f %d %d" % (time.process_time() - t0, n, maxrss()))
