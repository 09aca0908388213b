// The process's Unicorn engines, started once and handed from one Machine
// to the next. Starting an engine initialises a whole emulated PC on its
// first use (about 2 ms, more than the rest of a boot's set-up); wiping a
// used one costs a fraction of that. So a test suite or a benchmark that
// builds hundreds of machines pays the start-up once per mode and process.
#pragma once
#include <span>

#include <unicorn/unicorn.h>

#include "emu/cpu/machine.hpp"

namespace emu::engine_pool {

// An engine in `mode` with nothing mapped, no hooks, an empty translation
// cache and the processor state of a freshly started engine.
// std::runtime_error when Unicorn cannot start one.
uc_engine* acquire(Mode mode);

// Takes an engine back: deletes `hooks`, unmaps every region, empties the
// translation cache and puts the processor state back to what it was when
// the engine started. Must be called before the host memory behind any
// region mapped with uc_mem_map_ptr is released. An engine that cannot be
// wiped is closed instead.
void release(Mode mode, uc_engine* uc, std::span<const uc_hook> hooks);

}  // namespace emu::engine_pool
