(modes stated on a refused line hold for the lines after it)
G21 G90 G17
G0 X0 Y0 Z5
G41 D1 G1 X10 Y0 F500
G1 X20
Y10
X0
G0 Z5
M30
