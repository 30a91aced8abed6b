(PyCAM on Windows: CR CR LF)
G21 G90
G7
G0 X1
M30
