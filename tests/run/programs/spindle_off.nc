(a pocket whose M3 lost its S, then lost its M3: it cuts without a turning spindle)
G21 G90 G17
M3
G0 Z5
G0 X10 Y10
G1 Z-2 F300
G1 X40 F1200
Y30
X10
Y10
G0 Z5
(the speed given: no warning for this pass)
S12000
G1 Z-1 F300
G1 X40 F1200
G0 Z5
M5
(off: a second stretch, with an arc)
G1 Z-0.5 F300
G2 X10 Y10 I-15 J0 F800
G0 Z5
M30
