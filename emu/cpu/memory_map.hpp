// Where things live in a guest's physical address space. Everything stays
// below 4 GiB so that one map serves the 32-bit and the 64-bit guest alike;
// the gaps between regions are unmapped, so a stray pointer faults instead of
// landing in a neighbour.
#pragma once
#include <cstdint>

namespace emu::memory_map {

inline constexpr std::uint64_t kPageSize = 0x1000;

// Page 0 is never mapped: a NULL dereference faults.

// Tables the host builds for the guest: service tables, interface tables,
// GUIDs, strings. Zero-filled, handed out by Machine::allocateTable.
inline constexpr std::uint64_t kTablesBase = 0x00100000;
inline constexpr std::uint64_t kTablesSize = 0x00400000;

// Service trap stubs and the sentinel return address of host-made calls.
inline constexpr std::uint64_t kStubsBase = 0x00600000;
inline constexpr std::uint64_t kStubsSize = 0x00010000;

// The guest stack; the page below it stays unmapped as its guard.
inline constexpr std::uint64_t kStackBase = 0x00700000;
inline constexpr std::uint64_t kStackSize = 0x00100000;
inline constexpr std::uint64_t kStackTop = kStackBase + kStackSize;

// Images are loaded from here on, each where its caller puts it.
inline constexpr std::uint64_t kImagesBase = 0x01000000;
inline constexpr std::uint64_t kImagesEnd = 0x10000000;

// Pool buffers, each on pages of its own with an unmapped page after it.
// An address is used again only after kPoolQuarantine more buffers of its
// size were freed, so a stale pointer faults until then.
inline constexpr std::uint64_t kPoolBase = 0x10000000;
inline constexpr std::uint64_t kPoolEnd = 0x40000000;

}  // namespace emu::memory_map

namespace emu {
// Freed pool buffers of one size (in pages) whose addresses wait before one
// of them is handed out again.
inline constexpr unsigned kPoolQuarantine = 64;

// What a pool buffer that a guest allocates holds before the guest writes it.
inline constexpr std::uint8_t kUnclearedPoolByte = 0xAF;
// What the guest stack holds before the guest writes it: a real stack holds
// what earlier code left there, never zeros to count on, so a read of a
// local that was never written shows.
inline constexpr std::uint8_t kUnclearedStackByte = 0xC5;

}  // namespace emu
