// Hides a constant's address from the optimizer so that the table is read
// from the image at run time rather than folded into immediates; a platform
// tool may patch a row of the built image.
#pragma once

namespace board {
template <typename T>
inline const T* Opaque(const T* p) {
  __asm__("" : "+r"(p));
  return p;
}
}  // namespace board
