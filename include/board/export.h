// How the modules mark their operations and named data: extern "C" and kept
// in the image and its map (the emulator and the tests reach them by name).
// Declarations carry BOARD_DECL, definitions BOARD_EXPORT.
#pragma once

#define BOARD_DECL extern "C"
#define BOARD_EXPORT extern "C" __attribute__((used))
