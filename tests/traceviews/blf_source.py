#!/usr/bin/python3
"""Writes the BLF log the playback tests play, with python-can's own writer.

  blf_source.py OUT.blf
Frames (time s, channel from 0, id, extended, remote, rx, data):
  0.000  0 18FEF100 ext rx 01 02 03 04 05 06 07 08
  0.250  1 123      std tx AA BB
  1.500  0 0CF00400 ext rx (remote, dlc 0)
  1.501  2 7E8      std rx 02 50 03
"""
import sys

import can

frames = [
    (0.000, 0, 0x18FEF100, True, False, True, bytes.fromhex("0102030405060708")),
    (0.250, 1, 0x123, False, False, False, bytes.fromhex("AABB")),
    (1.500, 0, 0x0CF00400, True, True, True, b""),
    (1.501, 2, 0x7E8, False, False, True, bytes.fromhex("025003")),
]
start = 1700000000.0
with can.BLFWriter(sys.argv[1]) as w:
    for t, ch, arb, ext, remote, rx, data in frames:
        w.on_message_received(can.Message(timestamp=start + t, channel=ch, arbitration_id=arb,
                                          is_extended_id=ext, is_remote_frame=remote, is_rx=rx,
                                          dlc=len(data), data=data))
