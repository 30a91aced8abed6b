#!/usr/bin/env python3
"""Writes a recorded capture of a long session to standard output, for the
size and speed of vx-decode's page: N frame exchanges (default 400,000, an
hour at 9 ms a frame), each a streamed frame of 14 records written, one
look at the queue and the reply read, with the recorder's header.

    python3 scripts/long-capture.py [FRAMES] > big.txt
"""
import random
import sys

frames = int(sys.argv[1]) if len(sys.argv) > 1 else 400000
out = sys.stdout
out.write("# vxemu capture 2\n# date 2027-01-04 10:00:00 +0000\n"
          "# recorder Vostrel-Axis USB D2XX recorder 1.0.0\n# host C:\\Mach3\\Mach3.exe\n"
          "# driver C:\\Windows\\System32\\FTD2XX.dll\n")
records = " ".join(["C2 0A 05 80 00"] * 14)
rng = random.Random(1)
us = 0
for n in range(1, frames + 1):
    us += rng.choice([9000, 9000, 9100, 8900])
    out.write(f"C {us} 12 FT_Write 75 = 0 75\nW {n} C1 0E {records} C5 08 00\n"
              f"C {us + 15} 3 FT_GetQueueStatus = 0 3\nC {us + 20} 4 FT_Read 3 = 0 3\nQ {n} DD 37 00\n")
