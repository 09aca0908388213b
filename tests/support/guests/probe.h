// Shared by the test guests: the export marker that keeps a function or
// table in the map file, so that the emulator can reach it by name.
#pragma once
#include "uefi/base.h"

#define PROBE extern "C" __attribute__((used))
