// What each firmware path must do on the default board (boards/default.toml,
// booted in its own step order): the device accesses and the service calls
// that its algorithm makes, counted by hand from the algorithm. The
// benchmark sets the emulator's log against these numbers; each ratio
// measured / prescribed must be 1.00.
#pragma once
#include <span>
#include <string_view>

#include "emu/platform/platform_interfaces.hpp"
#include "tests/support/expected_firmware_facts.h"

namespace bench {

struct ServiceCount {
  std::string_view service;  // as the emulator logs it
  unsigned calls;
};

struct PrescribedPath {
  std::string_view path;
  unsigned deviceReads;
  unsigned deviceWrites;
  std::span<const ServiceCount> services;
};

// BoardPeiEntry, with BoardSettingsPpi installed.
inline constexpr ServiceCount kPeiEntryServices[] = {
    {"AllocatePool", 1},                                     // the 12-byte PPI descriptor
    {"InstallPpi", 1},                                       // BoardHookPpi
    {"LocatePpi", expected::kSettingCount},                  // one lookup per settings row
    {emu::trap::kSetBoardSetting, expected::kSettingCount},  // every row, the interface being found
};

// BoardDxeEntry and BoardDxeInit, every service succeeding.
inline constexpr ServiceCount kDxeEntryServices[] = {
    {"InstallProtocolInterface", 1},  // BoardHookProtocol on a new handle
    {"CreateEventEx", 1},             // the ReadyToBoot event
    {"CreateEvent", 2},               // the Setup string and the fix-up events
    {"RegisterProtocolNotify", 2},    // one for each of those two events
};

// OnSetupStringReady: the first of the two notifications on the default
// board, riser code 0x0E (the Tamberlin texts).
inline constexpr ServiceCount kSetupStringServices[] = {
    {"LocateProtocol", 1},                // SetupStringProtocol
    {"CloseEvent", 1},                    // its own event
    {emu::trap::kReplaceSetupString, 2},  // 0x19F2, then 0x19F3
};

// OnFixupTrigger on the default SMBIOS table: twelve records, index 0 to 11,
// the End-of-Table record last; one type 16, four type 17 of which "DIMMA2"
// and "DIMMB2" go; riser code 0x0E deletes slot instances 3 and 1.
inline constexpr ServiceCount kFixupServices[] = {
    {"CloseEvent", 1},                    // its own event, first
    {"LocateProtocol", 3},                // FixMemoryRecords, then each DeleteSlotRecord
    {emu::trap::kReadRecordByIndex, 12},  // indexes 0 to 11, up to End-of-Table
    {emu::trap::kWriteRecord, 1},         // the type 16 record
    {"AllocatePool", 4},                  // a name buffer per type 17 record
    {emu::trap::kDeleteRecord, 4},        // DIMMA2, DIMMB2, slot 3, slot 1
    {emu::trap::kReadRecordByType, 2},    // type 9 instances 3 and 1
    {"FreePool", 18},                     // 12 copies by index, 4 name buffers, 2 copies by type
};

// BoardHookProtocol slot 4 (GetOnboardNicAddresses), called once by a
// consumer after the fix-up, both I210s present.
inline constexpr ServiceCount kNicServices[] = {
    {"LocateProtocol", 1},        // PortLocatorProtocol, first call: the cache is empty
    {emu::trap::kLocatePort, 2},  // selectors 8 and 0x18C
    {"CopyMem", 2},               // six address bytes per controller
};

// OnReadyToBoot.
inline constexpr ServiceCount kReadyToBootServices[] = {
    {"CloseEvent", 1},  // its own event, nothing else
};

inline constexpr PrescribedPath kPrescribedPaths[] = {
    // Seven 32-bit lane register writes; nothing is read.
    {"BoardPeiEntry", 0, 7, kPeiEntryServices},
    // No hardware is touched.
    {"BoardDxeEntry", 0, 0, kDxeEntryServices},
    // The chipset device ID (its first detection), then two reads for each
    // of the four host-owned pads: ownership, then DW0.
    {"OnSetupStringReady", 1 + 4 * 2, 0, kSetupStringServices},
    // The series is cached by now: two reads for each of the four pads.
    {"OnFixupTrigger", 4 * 2, 0, kFixupServices},
    // Per controller: the bridge's subordinate bus, the ID register, the
    // command byte, BAR0 and the six address bytes that CopyMem reads from
    // the BAR window (one access of 6 bytes) are read; the command byte is
    // written twice (0x07, then its old value).
    {"GetOnboardNicAddresses", 2 * 5, 2 * 2, kNicServices},
    // No hardware is touched.
    {"OnReadyToBoot", 0, 0, kReadyToBootServices},
};

constexpr unsigned serviceTotal(std::span<const ServiceCount> services) {
  unsigned sum = 0;
  for (const ServiceCount& s : services) sum += s.calls;
  return sum;
}

}  // namespace bench
