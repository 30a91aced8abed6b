%
O1001 (BRACKET)
(Using high feed G1 F5000. instead of G0.)
(T1 D=6. CR=0. - ZMIN=-3.5 - flat end mill)
G90 G94 G91.1 G40 G49 G17
G21
G28 G91 Z0.
G90

(2D Contour1)
T1 M6
S10000 M3
G54
M8
G0 X10. Y-5.
G43 Z15. H1
G0 Z5.
G1 Z-1. F333.3
G1 X20. F1000.
G3 X25. Y0. I0. J5.
G1 Y10.
G3 X20. Y15. I-5. J0.
G1 X10.
(a lead-out in the ZX plane, then a helical ramp)
G18 G3 X5. Z-1. I-2.5 K0.
G17
G1 Z-2.
G3 X5. Y15. Z-3. I5. J0.
G0 Z15.
M9
G28 G91 Z0.
G90
G28 G91 X0. Y0.
G90
M5
M30
%
