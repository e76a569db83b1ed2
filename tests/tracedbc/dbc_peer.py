#!/usr/bin/python3
"""Decodes frames with canmatrix, the independent reader of DBC files the tests compare against.

    dbc_peer.py <file.dbc>   frames on stdin, one per line: <hex id> <x|s> <hex data>

One line out per frame: "-" when no message matches, otherwise the message name, then for every signal
canmatrix decodes "|name=raw;physical;value text" (raw "float" for float signals). A frame canmatrix
refuses prints "error <reason>".
"""
import sys

import canmatrix
import canmatrix.formats


def find_frame(db, arbitration_id):
    frame = db.frame_by_id(arbitration_id)
    if frame is not None or not arbitration_id.extended:
        return frame
    # J1939: canmatrix's PGN of the frame against the PGN of each J1939 message.
    for candidate in db.frames:
        if candidate.is_j1939 and candidate.arbitration_id.extended and \
                candidate.arbitration_id.pgn == arbitration_id.pgn:
            return candidate
    return None


def main():
    db = canmatrix.formats.loadp_flat(sys.argv[1])
    for line in sys.stdin:
        parts = line.split()
        if len(parts) < 2:
            continue
        data = bytes.fromhex(parts[2]) if len(parts) > 2 else b""
        arbitration_id = canmatrix.ArbitrationId(int(parts[0], 16), extended=parts[1] == "x")
        frame = find_frame(db, arbitration_id)
        if frame is None:
            print("-")
            continue
        try:
            decoded = frame.decode(data)
        except Exception as error:  # canmatrix refuses frames of another length
            print("error", type(error).__name__)
            continue
        out = [frame.name]
        for name, value in decoded.items():
            signal = value.signal
            raw = "float" if signal.is_float else str(int(value.raw_value))
            text = signal.values.get(value.raw_value, "") if not signal.is_float else ""
            out.append("%s=%s;%r;%s" % (name, raw, float(value.phys_value), text))
        print("|".join(out))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
