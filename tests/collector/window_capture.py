"""Writes a capture with python-can for the collector-to-window test.

usage: window_capture.py OUT.(blf|asc)
Ten frames on each of the two channels, and on the first channel a diagnostic session request to the
simulated ECU's default OTA request identifier 18DAF4F9."""
import sys

import can


def main():
    path = sys.argv[1]
    writer = can.BLFWriter(path) if path.endswith(".blf") else can.ASCWriter(path)
    start = 1700000000.0
    t = start
    for i in range(10):
        for channel in (0, 1):
            t += 0.001
            writer.on_message_received(can.Message(timestamp=t, arbitration_id=0x18FEF100 + i, is_extended_id=True,
                                                   data=bytes([i, channel, 3, 4, 5, 6, 7, 8]), channel=channel))
    t += 0.001
    writer.on_message_received(can.Message(timestamp=t, arbitration_id=0x18DAF4F9, is_extended_id=True,
                                           data=bytes.fromhex("0210030000000000"), channel=0))
    writer.stop()


if __name__ == "__main__":
    main()
