// What the boot services and the PEI services models do alike with a guest's
// call: name the image that made it, record a refusal as a rule break, and
// hand out pool the way the platform's firmware does.
#pragma once
#include <cstdint>
#include <string>

#include "emu/cpu/machine.hpp"

namespace emu {

// The image the call came from, "guest" when no loaded image holds its
// return address: the owner of whatever the call allocates.
std::string callerName(const TrapCall& call);

// Records `why` as a rule break of the guest, in the machine's errors and
// in the call's log line.
void recordRefusal(TrapCall& call, const std::string& why);

// A pool buffer of `size` bytes charged to the calling image, every byte
// kUnclearedPoolByte (firmware does not clear pool, so a module that relies
// on zeroed pool shows); 0 when the pool region is exhausted.
std::uint64_t allocateGuestPool(TrapCall& call, std::uint64_t size, std::uint32_t memoryType);

}  // namespace emu
