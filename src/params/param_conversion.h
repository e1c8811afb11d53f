// Conversions of a JavaScript number (a double) into the kinds a camera
// parameter takes. Converting a double that lies outside the target's range
// is undefined behaviour in C++, so each rule checks the range first. Pure
// functions, any thread.
#pragma once

#include <cstdint>

namespace quorvel_native {

// The nearest integer, halfway cases away from zero (2.5 gives 3, -2.5
// gives -3); NaN, the infinities and every number whose nearest integer has
// a magnitude of 2^63 or more give 0. Of that 64-bit integer the low 32 bits
// are kept as a two's-complement int32 (4294967297 gives 1, 2147483648 gives
// -2147483648). No limit of the parameter is checked: that is the camera's.
std::int32_t paramInt32FromNumber(double number);

// The nearest float32, halfway cases to even. A number whose nearest float32
// would lie beyond the largest finite one gives an infinity of its sign
// (IEEE 754 overflow, the same as JavaScript's Math.fround); NaN stays NaN.
float paramFloat32FromNumber(double number);

}  // namespace quorvel_native
