(arcs.nc: arcs in every plane by i/j/k and r, a helix of two turns, the long way round; lower case, no spaces)
g21g90g17
g0x0y0z5
g1z0f600
g2x20y0i10j0(half a circle over the top about 10,0)
g3x40y0r10(the short half below about 30,0)
g18g2x60z0i10k0(zx plane: down to z-10 about x50)
g19g3y20z0j10k0(yz plane: down to z-10 about y10)
g17g2x60y20z-3i0j-10p2(a helix: two turns about 60,10 down to z-3)
g0z5
g0x0y40
g1z0
g2x20y60r-20(the long way round about 0,60)
g0z5
m30
