/*
 * Counts the wrong calls noted and keeps the code of the first one.
 */
#include "wrong_member.h"

namespace wrong_member {
namespace {
constinit UINT32 gCount = 0;
constinit UINT32 gFirst = 0;
}  // namespace

void Note(UINT32 code) {
  if (gCount++ == 0) gFirst = code;
}
UINT32 Count() { return gCount; }
UINT32 First() { return gFirst; }

}  // namespace wrong_member
