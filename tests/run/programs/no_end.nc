(ends without M30, with the spindle and flood coolant on)
G21 G90
M3 S10000
M8
G0 X10 Y10 Z5
G1 Z-1 F300
G1 X20 F900
G0 Z5
