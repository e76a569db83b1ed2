#!/usr/bin/python3
"""Independent reader for the DBC tests: canmatrix loads a DBC file and lists its signals.

  dbc_peer.py signals FILE.dbc   one line per signal: id text, signal, start bit (least significant bit in
                                 DBC numbering), length, Intel/Motorola, factor, offset, min, max, unit
  dbc_peer.py big FILE.dbc N     writes a DBC with N messages of 8 signals each (benchmark input)
"""
import logging
import sys

logging.disable(logging.CRITICAL)


def signals(path):
    import canmatrix.formats
    db = canmatrix.formats.loadp_flat(path)
    for frame in db.frames:
        ident = frame.arbitration_id.id
        for s in frame.signals:
            start = s.get_startbit(bit_numbering=1, start_little=True)
            sys.stdout.write("0X%08X,%s,%d,%d,%s,%s,%s,%s,%s,%s\n" % (
                ident, s.name, start, s.size, "Intel" if s.is_little_endian else "Motorola",
                float(s.factor), float(s.offset), float(s.min), float(s.max), s.unit))


def big(path, count):
    with open(path, "w") as f:
        f.write('VERSION ""\n\nNS_ :\n\nBS_:\n\nBU_: ECU TESTER\n\n')
        for m in range(count):
            ident = 0x80000000 | (0x18F00000 + m)
            f.write("BO_ %d MSG_%d: 8 ECU\n" % (ident, m))
            for k in range(8):
                if k % 2:
                    f.write(' SG_ S%d_%d : %d|8@0+ (0.5,-10) [-10|117.5] "km/h" TESTER\n' % (m, k, k * 8 + 7))
                else:
                    f.write(' SG_ S%d_%d : %d|8@1+ (1,0) [0|255] "" TESTER\n' % (m, k, k * 8))
            f.write("\n")
        f.write('BA_DEF_ BO_  "GenMsgCycleTime" INT 0 65535;\nBA_DEF_DEF_  "GenMsgCycleTime" 100;\n')
        for m in range(count):
            ident = 0x80000000 | (0x18F00000 + m)
            f.write('CM_ SG_ %d S%d_0 "signal comment %d";\n' % (ident, m, m))
            f.write('BA_ "GenMsgCycleTime" BO_ %d %d;\n' % (ident, 10 * (m % 100)))
            f.write('VAL_ %d S%d_2 0 "Off" 1 "On" ;\n' % (ident, m))


if __name__ == "__main__":
    if sys.argv[1] == "signals":
        signals(sys.argv[2])
    elif sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command")
