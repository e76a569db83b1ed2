#!/usr/bin/python3
"""Independent reader for the DBC tests: canmatrix loads a DBC file and lists its signals.

  dbc_peer.py signals FILE.dbc   one line per signal: id text, signal, start bit (least significant bit in
                                 DBC numbering), length, Intel/Motorola, factor, offset, min, max, unit
  dbc_peer.py big FILE.dbc N     writes a DBC with N messages of 8 signals each (benchmark input)
  dbc_peer.py vehicle FILE.dbc N writes a DBC shaped like a vehicle network database: N messages of 4 to 20
                                 signals with comments, value tables, start values, send types, cycle times
                                 and some multiplexed messages (5000 messages: about 6.6 MB)
  dbc_peer.py j1939 FILE.dbc N   writes a DBC shaped like a J1939 database: N parameter groups with SPN
                                 attributes and long comments (900 groups: about 1.9 MB)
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


WORDS = ["Engine", "Speed", "Torque", "Actual", "Demand", "Percent", "Coolant", "Temperature", "Fuel", "Rate",
         "Pressure", "Brake", "Switch", "Wheel", "Based", "Vehicle", "Cruise", "Control", "Accelerator", "Pedal",
         "Position", "Gear", "Ratio", "Retarder", "Status", "Driver", "Request", "Oil", "Level", "Air", "Inlet"]


def _words(rng, n):
    return "".join(rng.choice(WORDS) for _ in range(n))


def _sentence(rng, n):
    return " ".join(rng.choice(WORDS).lower() for _ in range(n))


def vehicle(path, count):
    import random
    rng = random.Random(6600)
    nodes = ["ECM", "TCM", "ABS", "BCM", "IC", "GW", "ADAS", "EPS"]
    tail = []
    with open(path, "w", newline="\n") as f:
        f.write('VERSION ""\n\nNS_ :\n\tNS_DESC_\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\n')
        f.write("BU_: %s\n\n" % " ".join(nodes))
        for m in range(count):
            extended = m % 3 != 0
            ident = (0x80000000 | (0x10000000 + m * 37)) if extended else (0x100 + m) % 0x800
            name = "%s_%d" % (_words(rng, 2), m)
            dlc = 8
            f.write("BO_ %d %s: %d %s\n" % (ident, name, dlc, rng.choice(nodes)))
            muxed = m % 20 == 7
            position = 0
            nsig = rng.randint(4, 20)
            for k in range(nsig):
                length = rng.choice([1, 2, 4, 8, 8, 12, 16])
                if position + length > 64:
                    break
                signame = "%s%d" % (_words(rng, 3), k)
                receivers = ",".join(rng.sample(nodes, rng.randint(1, 4)))
                intel = rng.random() < 0.6
                start = position
                if not intel:
                    # Motorola writes the most significant bit: whole bytes, or a field inside one byte.
                    if length % 8 == 0 and position % 8 == 0:
                        start = position + 7
                    elif position // 8 == (position + length - 1) // 8:
                        start = position + length - 1
                    else:
                        intel = True
                mux = ""
                if muxed and k == 0:
                    mux = " M"
                elif muxed and k > 2:
                    mux = " m%d" % (k % 3)
                factor = rng.choice(["1", "0.5", "0.1", "0.01", "0.125", "0.0078125", "2"])
                offset = rng.choice(["0", "0", "-40", "-125", "-1000", "10"])
                unit = rng.choice(["", "rpm", "km/h", "degC", "%", "kPa", "V", "A", "Nm", "L/h"])
                sign = "-" if rng.random() < 0.1 else "+"
                f.write(' SG_ %s%s : %d|%d@%d%s (%s,%s) [0|%d] "%s" %s\n' % (
                    signame, mux, start, length, 1 if intel else 0, sign, factor, offset, (1 << length) - 1,
                    unit, receivers))
                if rng.random() < 0.5:
                    tail.append('CM_ SG_ %d %s "%s";' % (ident, signame, _sentence(rng, rng.randint(4, 14))))
                if rng.random() < 0.25:
                    tail.append('VAL_ %d %s 0 "Off" 1 "On" 2 "Error" 3 "Not available" ;' % (ident, signame))
                if rng.random() < 0.3:
                    tail.append('BA_ "GenSigStartValue" SG_ %d %s %d;' % (ident, signame, rng.randint(0, 3)))
                position += length
            f.write("\n")
            if rng.random() < 0.3:
                tail.append('CM_ BO_ %d "%s";' % (ident, _sentence(rng, 6)))
            tail.append('BA_ "GenMsgCycleTime" BO_ %d %d;' % (ident, rng.choice([10, 20, 50, 100, 1000])))
            tail.append('BA_ "GenMsgSendType" BO_ %d %d;' % (ident, rng.randint(0, 2)))
        f.write('BA_DEF_ BO_  "GenMsgCycleTime" INT 0 65535;\n')
        f.write('BA_DEF_ BO_  "GenMsgSendType" ENUM  "Cyclic","Event","IfActive";\n')
        f.write('BA_DEF_ SG_  "GenSigStartValue" INT 0 10000;\n')
        f.write('BA_DEF_DEF_  "GenMsgCycleTime" 100;\n')
        f.write('BA_DEF_DEF_  "GenMsgSendType" "Cyclic";\n')
        f.write('BA_DEF_DEF_  "GenSigStartValue" 0;\n')
        f.write("\n".join(tail) + "\n")


def j1939(path, count):
    import random
    rng = random.Random(1939)
    tail = []
    spn = 100
    with open(path, "w", newline="\n") as f:
        f.write('VERSION ""\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\tBA_\n\tVAL_\n\nBS_:\n\nBU_: Engine Transmission Brakes\n\n')
        for m in range(count):
            pgn = 0xF000 + m if m < 256 else 0xFE00 + (m - 256) % 256
            sa = 0 if m < 256 else (m - 256) // 256
            ident = 0x80000000 | (6 << 26) | (pgn << 8) | sa
            name = "%s_%d" % (_words(rng, 1).upper(), m)
            f.write("BO_ %d %s: 8 Engine\n" % (ident, name))
            position = 0
            while position < 64:
                length = rng.choice([2, 2, 4, 8, 8, 16])
                if position + length > 64 or rng.random() < 0.1:
                    break
                signame = "%s_%d" % (_words(rng, 3), spn)
                f.write(' SG_ %s : %d|%d@1+ (%s,%s) [0|%d] "%s" Vector__XXX\n' % (
                    signame, position, length, rng.choice(["1", "0.125", "0.5", "0.05"]),
                    rng.choice(["0", "-40", "-125"]), (1 << length) - 1, rng.choice(["", "rpm", "%", "kPa", "C"])))
                tail.append('CM_ SG_ %d %s "%s";' % (ident, signame, _sentence(rng, rng.randint(10, 30))))
                tail.append('BA_ "SPN" SG_ %d %s %d;' % (ident, signame, spn))
                if length == 2:
                    tail.append('VAL_ %d %s 3 "Not available" 2 "Error" 1 "On" 0 "Off" ;' % (ident, signame))
                spn += 1
                position += length
            f.write("\n")
            tail.append('CM_ BO_ %d "%s";' % (ident, _sentence(rng, 8)))
            tail.append('BA_ "GenMsgCycleTime" BO_ %d %d;' % (ident, rng.choice([10, 20, 100, 1000, 5000])))
        f.write('BA_DEF_ SG_  "SPN" INT 0 524287;\nBA_DEF_ BO_  "GenMsgCycleTime" INT 0 3600000;\n')
        f.write('BA_DEF_DEF_  "SPN" 0;\nBA_DEF_DEF_  "GenMsgCycleTime" 0;\n')
        f.write("\n".join(tail) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "signals":
        signals(sys.argv[2])
    elif sys.argv[1] == "big":
        big(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "vehicle":
        vehicle(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "j1939":
        j1939(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("unknown command")
