// Where things are: a point of the four axes in machine coordinates (mm for
// X, Y and Z, degrees for A), and a position in whole steps.
#pragma once

#include <array>
#include <cstdint>

namespace run {

using Vec4 = std::array<double, 4>;  // X Y Z in mm, A in degrees
using Steps = std::array<int64_t, 4>;

}  // namespace run
