#!/usr/bin/python3
"""Independent peer for the BLF/ASC tests: python-can writes the BLF logs and reads them back.

  blf_peer.py write OUT.blf SCENARIO [COUNT]   write a log (mixed, stored, large, nocan, dated, hugetime)
  blf_peer.py expect IN.blf asc|csv            record lines as python-can reads the CAN frames
  blf_peer.py header IN.blf                    the ASC header lines from python-can's view of the start time
  blf_peer.py readasc IN.asc                   frames python-can's ASC reader finds, one per line
  blf_peer.py frames IN.blf                    the CAN frames of the BLF in the same form
"""
import datetime
import struct
import sys

import can
from can.io import blf

CAN_MESSAGE2 = 86


def add_v2_object(writer, obj_type, data, timestamp, ten_micros, raw_ts=None):
    """An object with a version-2 header (python-can itself writes version 1 only); raw_ts, when given, is
    the time stamp field as stored."""
    if writer.start_timestamp is None:
        writer.start_timestamp = timestamp
    writer.stop_timestamp = timestamp
    rel = timestamp - writer.start_timestamp
    ts = int(round(rel * 1e5)) if ten_micros else int(round(rel * 1e9))
    if raw_ts is not None:
        ts = raw_ts
    header_size = blf.OBJ_HEADER_BASE_STRUCT.size + blf.OBJ_HEADER_V2_STRUCT.size
    obj_size = header_size + len(data)
    writer._buffer.append(blf.OBJ_HEADER_BASE_STRUCT.pack(b"LOBJ", header_size, 2, obj_size, obj_type))
    writer._buffer.append(blf.OBJ_HEADER_V2_STRUCT.pack(1 if ten_micros else 2, 0, 0, ts))
    writer._buffer.append(data)
    padding = obj_size % 4
    if padding:
        writer._buffer.append(b"\x00" * padding)
    writer._buffer_size += obj_size + padding
    writer.object_count += 1
    if writer._buffer_size >= writer.max_container_size:
        writer._flush()


def can2_payload(msg, frame_length, bit_count):
    arb = msg.arbitration_id | (blf.CAN_MSG_EXT if msg.is_extended_id else 0)
    flags = (blf.REMOTE_FLAG if msg.is_remote_frame else 0) | (0 if msg.is_rx else blf.DIR)
    return blf.CAN_MSG_STRUCT.pack(msg.channel + 1, flags, msg.dlc, arb, bytes(msg.data)) + struct.pack(
        "<LBBH", frame_length, bit_count, 0, 0)


def frames(count, start):
    for i in range(count):
        dlc = i % 9
        ext = i % 3 != 0
        arb = (0x18FEF100 + i * 7919) & 0x1FFFFFFF if ext else (0x100 + i * 13) & 0x7FF
        remote = i % 17 == 5
        data = b"" if remote else bytes((i * 31 + k * 7) & 0xFF for k in range(dlc))
        yield i, can.Message(timestamp=start + i * 0.0013, arbitration_id=arb, is_extended_id=ext,
                             is_remote_frame=remote, is_rx=(i % 4 != 1), dlc=dlc, data=data, channel=i % 2)


def write(path, scenario, count):
    level = 0 if scenario == "stored" else -1
    writer = can.BLFWriter(path, compression_level=level)
    start = 1700000000.0 if scenario == "dated" else 0.5
    for i, msg in frames(count, start):
        if scenario == "hugetime":
            # Frame 20 carries a 10 us time stamp of 2^64 / 10^4 (rounded up): in nanoseconds it needs
            # more than 64 bits. Frame 10 has the largest one that fits.
            raw = {10: 2 ** 64 // 10 ** 4, 20: 2 ** 64 // 10 ** 4 + 1}.get(i)
            if raw is not None:
                add_v2_object(writer, blf.CAN_MESSAGE, blf.CAN_MSG_STRUCT.pack(
                    1, 0, 2, 0x100 + i, bytes([i, i, 0, 0, 0, 0, 0, 0])), msg.timestamp, True, raw)
            else:
                writer.on_message_received(msg)
            continue
        if scenario == "nocan":
            writer.on_message_received(can.Message(timestamp=msg.timestamp, arbitration_id=msg.arbitration_id,
                                                   is_fd=True, data=bytes(12), channel=0))
            writer.on_message_received(can.Message(timestamp=msg.timestamp, is_error_frame=True, channel=0))
            continue
        if scenario in ("mixed", "large", "stored") and i % 11 == 3:
            writer._add_object(CAN_MESSAGE2, can2_payload(msg, 100 + i, 40 + i % 60), msg.timestamp)
        elif scenario in ("mixed", "stored") and i % 13 == 7:
            add_v2_object(writer, blf.CAN_MESSAGE, blf.CAN_MSG_STRUCT.pack(
                msg.channel + 1, 0 if msg.is_rx else blf.DIR, msg.dlc,
                msg.arbitration_id | (blf.CAN_MSG_EXT if msg.is_extended_id else 0),
                bytes(msg.data)), msg.timestamp, ten_micros=(i % 2 == 0))
        else:
            writer.on_message_received(msg)
        if scenario in ("mixed", "large", "stored") and i % 10 == 4:
            writer.on_message_received(can.Message(timestamp=msg.timestamp, arbitration_id=0x123, is_fd=True,
                                                   bitrate_switch=True, data=bytes(range(16)), channel=0))
        if scenario in ("mixed", "stored") and i % 25 == 9:
            writer.on_message_received(can.Message(timestamp=msg.timestamp, is_error_frame=True, channel=1))
        if scenario in ("mixed",) and i % 40 == 20:
            writer.log_event("marker %d" % i, msg.timestamp)
    writer.stop()


def read_can(path):
    reader = can.BLFReader(path)
    for msg in reader:
        if msg.is_fd or msg.is_error_frame:
            continue
        yield reader.start_timestamp, msg


def expect(path, fmt):
    out = sys.stdout
    for start, msg in read_can(path):
        rel = msg.timestamp - start
        dlc = msg.dlc
        data = "".join("%02X " % b for b in bytes(msg.data)[:dlc])
        if msg.is_remote_frame:
            data = "".join("00 " for _ in range(dlc))
        chan = msg.channel + 1
        if fmt == "csv":
            out.write("%.6f,%d,0x%X,%s,%d,%s\n" % (rel, chan, msg.arbitration_id, "接收" if msg.is_rx else "发送",
                                                   dlc, data))
        else:
            out.write("%.6f %d  %Xx %s  d %d %s\n" % (rel, chan, msg.arbitration_id, "\tRx" if msg.is_rx else "\tTx",
                                                    dlc, data))


DAYS = ["Unknown", "Mon", "Tue", "Wed", "Thur", "Fri", "Sat", "Sun"]
MONTHS = ["Unknown", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sept", "Oct", "Nov", "Dec"]


def header(path):
    reader = can.BLFReader(path)
    if reader.start_timestamp:
        t = datetime.datetime.fromtimestamp(round(reader.start_timestamp, 3))
        fields = (MONTHS[t.month], DAYS[t.isoweekday() % 7], t.day, t.hour, t.minute, t.second,
                  t.microsecond // 1000, "am" if t.hour < 12 else "pm", t.year)
    else:
        fields = ("Unknown", "Unknown", 0, 0, 0, 0, 0, "am", 0)
    sys.stdout.write("date %s %s %d %d:%d:%d.%d %s %d\n" % fields)
    with open(path, "rb") as f:
        raw = blf.FILE_HEADER_STRUCT.unpack(f.read(blf.FILE_HEADER_STRUCT.size))
    sys.stdout.write("base hex  timestamps absolute\ninternal events logged\n// version %d.%d.%d\n"
                     % (raw[3], raw[4], raw[5]))


def readasc(path):
    for msg in can.ASCReader(path):
        data = " ".join("%02X" % b for b in msg.data)
        sys.stdout.write("%.6f %d %X %s %d %s\n" % (msg.timestamp, msg.channel + 1, msg.arbitration_id,
                                                   "Rx" if msg.is_rx else "Tx", msg.dlc, data))


def frames_of(path):
    for _, msg in read_can(path):
        data = " ".join("%02X" % b for b in bytes(msg.data)[:msg.dlc])
        if msg.is_remote_frame:
            data = " ".join("00" for _ in range(msg.dlc))
        sys.stdout.write("%.6f %d %X %s %d %s\n" % (msg.timestamp, msg.channel + 1, msg.arbitration_id,
                                                   "Rx" if msg.is_rx else "Tx", msg.dlc, data))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "write":
        write(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 300)
    elif cmd == "expect":
        expect(sys.argv[2], sys.argv[3])
    elif cmd == "header":
        header(sys.argv[2])
    elif cmd == "frames":
        frames_of(sys.argv[2])
    elif cmd == "readasc":
        readasc(sys.argv[2])
    else:
        sys.exit("unknown command " + cmd)
