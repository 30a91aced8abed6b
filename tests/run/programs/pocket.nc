%
(pocket.nc: a CAM header full of modal words, CR LF line ends)
(tool 2, 12.5 mm long in the example machine's table)
N10 G17 G21 G90 G94 G40 G49 G80 G54
N20 G91.1 G64 P0.02 Q0.01
N30 T2 M6
N40 S18000 M3
N50 M8
N60 G43 H2 G0 Z15
N70 G0 X10 Y10
N80 G1 Z-2 F300
N90 G1 X50 F1200
N100 Y30
N110 X10
N120 Y10
N130 G0 Z15
N140 M5 M9
N150 G28 G91 Z0
N160 G90
N170 M30
%
