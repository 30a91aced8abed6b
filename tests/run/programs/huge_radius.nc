(a near-straight arc of a 10 km radius, as some CAM posts write a straight cut)
G21 G90 G17
G0 X0 Y0 Z1
G1 Z-1 F300
G2 X10 Y0 R10000000
G3 X20 Y0 R10000000
G0 Z5
M30
