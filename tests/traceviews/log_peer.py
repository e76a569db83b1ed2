#!/usr/bin/python3
"""Independent reader for the traffic-log tests: python-can reads a BLF or ASC log and prints its frames.

  log_peer.py frames IN.blf|IN.asc   one line per frame:
      <time in 0.1 ms since the log's time zero> <channel from 0> <R|T> <id hex> <X|S> <D|R> <dlc> <data hex>
  log_peer.py start IN.blf           the log's time zero as python-can reads it (seconds since the epoch)
"""
import sys

import can


def reader(path):
    if path.lower().endswith(".asc"):
        return can.ASCReader(path)
    return can.BLFReader(path)


def main():
    command, path = sys.argv[1], sys.argv[2]
    r = reader(path)
    if command == "start":
        print("%.3f" % r.start_timestamp)
        return
    start = getattr(r, "start_timestamp", 0.0) if isinstance(r, can.BLFReader) else 0.0
    out = []
    for m in r:
        tenths = round((m.timestamp - start) * 10000)
        out.append("%d %d %s %X %s %s %d %s" % (
            tenths, m.channel, "R" if m.is_rx else "T", m.arbitration_id,
            "X" if m.is_extended_id else "S", "R" if m.is_remote_frame else "D", m.dlc,
            bytes(m.data).hex().upper() or "-"))
    print("\n".join(out))


if __name__ == "__main__":
    main()
