(Exported in the style of a FreeCAD post for this host)
(begin preamble)
G17 G54 G40 G49 G80 G90
G21
(begin operation: TC: Default Tool)
M5
M6 T1.0
G43 H1
M3 S1000.0
(begin operation: Profile)
G0 Z5.000
G0 X10.000 Y10.000
G0 Z3.000
G1 X10.000 Y10.000 Z-1.000 F300.000
G2 X20.000 Y20.000 Z-1.000 I10.000 J0.000 K-0.000 F600.000
G0 Z5.000
(begin operation: Drilling)
G90 G98
G83 X30.000 Y30.000 Z-6.000 R3.000 Q2.000 F100.000
G80
(begin postamble)
M05
G17 G54 G90 G80 G40
M2
