// The compiler runtime of this image.
#include "board/compiler_runtime.h"
