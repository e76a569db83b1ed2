"""Writes a capture file with python-can and prints the frames it wrote, one JSON object per line.

usage: capture_peer.py OUT.(blf|asc|csv) COUNT STEP_SECONDS
Frames alternate between channels 0 and 1 (the CSV log has no channel column: all on 0), mix standard and
extended identifiers and data lengths 0 to 8; the BLF also carries remote frames (the text forms are
played as data frames only)."""
import json
import sys

import can


def main():
    path, count, step = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
    blf = path.endswith(".blf")
    csv = path.endswith(".csv")
    writer = can.BLFWriter(path) if blf else can.CSVWriter(path) if csv else can.ASCWriter(path)
    start = 1700000000.0
    for i in range(count):
        extended = i % 3 != 0
        ident = (0x18FEF100 + i) & 0x1FFFFFFF if extended else 0x100 + (i % 0x600)
        remote = blf and i % 17 == 5
        dlc = i % 9
        data = bytes((i + k) & 0xFF for k in range(dlc))
        msg = can.Message(timestamp=start + i * step, arbitration_id=ident, is_extended_id=extended,
                          is_remote_frame=remote, dlc=dlc, data=None if remote else data, channel=i % 2)
        writer.on_message_received(msg)
        print(json.dumps({"t": round(i * step, 6), "ch": 0 if csv else i % 2, "id": ident, "ext": extended, "rtr": remote,
                          "data": "" if remote else data.hex()}))
    writer.stop()


if __name__ == "__main__":
    main()
