(dwells: a G4, a G82 cycle's P at three holes, and three holes on one line)
G21 G90
M3 S10000
G0 X0 Y0 Z5
G4 P1.5
G82 X10 Y10 Z-2 R1 P0.5 F200
X20
X30
G91 G82 X10 Z-3 R-4 P0.25 L3
G90 G80
G0 Z5
M5
M30
