(LinuxCNC-style O words, parameters and expressions: refused by name)
#1 = 5.
o100 sub
G0 X#1
o100 endsub
o100 call
O200 if [#1 GT 0]
O200 endif
G0 X[1+2]
M98 P100
M30
