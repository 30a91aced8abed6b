(square.nc: one 40 mm square at 1 mm depth, spindle on)
G21 G90
G0 Z5
G0 X0 Y0
M3 S8000
G1 Z-1 F300
G1 X40 F1200
G1 Y40
G1 X0
G1 Y0
G0 Z5
M5
M30
