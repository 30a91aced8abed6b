(Full circles and a helix: the end point of each equals its start)
G21 G90 G17
G0 X10 Y10 Z0
G2 I5 J5 F300
G3 X10 Y10 I5 J0
G2 I-5 J0 P2
G3 I0 J5 Z-3
G18 G2 I5 K0
G19 G3 J0 K-2
G17 G0 Z5
M2
