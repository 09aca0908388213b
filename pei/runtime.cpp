// The compiler may emit calls to memset and memcpy; a freestanding module
// provides them itself, with string instructions so that they stay loops.
// The linker keeps them only when some call needs them.
#include "uefi/base.h"

extern "C" void* memset(void* dest, int value, UINTN count) {
  void* d = dest;
  __asm__ __volatile__("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return dest;
}

extern "C" void* memcpy(void* dest, const void* src, UINTN count) {
  void* d = dest;
  __asm__ __volatile__("rep movsb" : "+D"(d), "+S"(src), "+c"(count) : : "memory");
  return dest;
}
