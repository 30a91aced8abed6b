(drill.nc: tool change with G43, drilling with G99 and G98, a pause)
(a second fixture, a macro, G30, and lines after the end)
G21 G90 G17 G94 G40 G80
G54
T3 M6
G43 H3
S10000 M3
G0 Z20
G0 X10 Y10
G99 G81 X10 Y10 Z-4 R2 F200
X30
G98 G83 X50 Y10 Z-10 R2 Q4
G80
M0 (turn the part over)
G55
G82 X10 Y20 Z-3 R2 P0.5
G80
M110
G0 Z20
G30
M5
M30
G0 X0 Y0
(nothing after M30 runs)
G0 Z50
