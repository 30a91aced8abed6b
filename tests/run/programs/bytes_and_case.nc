(Fräsprogramm: lower case, tabs, no spaces, a Latin-1 comment)
g21g90g17
g0	z5.
g0x10.y10.
g1z-1.f300.
g1x30.	y10.f900.(MSG, half way: the lines from here end in a lone CR)m0g3x30.y30.r10.g1x10.g0z5.m30