// The compiler may emit calls to memset and memcpy for plain loops and
// structure copies; a freestanding image provides them itself. String
// instructions keep the compiler from turning them back into calls. The
// linker keeps them only when some call needs them.
//
// Definitions, not declarations: include this from exactly one source file
// of each image.
#pragma once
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
