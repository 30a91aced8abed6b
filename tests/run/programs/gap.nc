(a short cut: at 2 updates a second the board runs dry)
G21 G90
M3 S10000
G0 X0 Y0 Z5
G1 Z-1 F300
G1 X30 Y20 F1500
G0 Z5
M5
M30
