// The PEI services model on an IA-32 machine with the PEI probe guest loaded.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "emu/pei/pei_services.hpp"
#include "emu/pei/pei_services_layout.hpp"
#include "emu/uefi/efi.hpp"
#include "guest_machine.hpp"

namespace emu::test {

// The two GUIDs differ only in their first field, so a lookup that compares just the tail would
// confuse them.
inline constexpr Guid kPpiA = Guid::from({0x0A0A0A0A, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}});
inline constexpr Guid kPpiB = Guid::from({0x0B0B0B0B, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}});

// Statuses as the 32-bit guest sees them.
inline constexpr std::uint64_t kInvalidParameter32 = efi::efiStatus(efi::kInvalidParameter, 4);
inline constexpr std::uint64_t kUnsupported32 = efi::efiStatus(efi::kUnsupported, 4);
inline constexpr std::uint64_t kNotFound32 = efi::efiStatus(efi::kNotFound, 4);
inline constexpr std::uint64_t kOutOfResources32 = efi::efiStatus(efi::kOutOfResources, 4);

// Host-side form of one list entry. Addresses are 64 bits wide here but are cut to 32 bits when
// list writes them for the IA-32 guest.
struct Descriptor {
  std::uint32_t flags;
  std::uint64_t guid;  // guest address
  std::uint64_t ppi;
};

// Tests call guest functions by symbol name through machine.call and inspect the results through
// pei and log. GoogleTest builds a new fixture for each test, so installed PPIs, pool and injected
// faults do not carry over.
class PeiProbe : public ::testing::Test {
 protected:
  PeiProbe() : image(loadGuest(machine, "pei_probe32.te")) {}

  std::uint64_t fn(const std::string& name) const { return image.symbol(name); }
  std::uint64_t guid(const Guid& g) { return placeGuid(machine, g); }
  // A 4-byte aligned guest cell that serves as an out argument for one 32-bit value.
  std::uint64_t cell() { return machine.allocateTable(4, 4); }
  // A descriptor list in guest memory.
  std::uint64_t list(const std::vector<Descriptor>& entries) {
    const std::uint64_t base = machine.allocateTable(pei_layout::kDescriptorSize * entries.size(), 4);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::uint64_t d = base + pei_layout::kDescriptorSize * i;
      // Each entry is flags at 0, GUID pointer at 4 and PPI pointer at 8.
      machine.write32(d, entries[i].flags);
      machine.write32(d + 4, static_cast<std::uint32_t>(entries[i].guid));
      machine.write32(d + 8, static_cast<std::uint32_t>(entries[i].ppi));
    }
    return base;
  }

  // Members are built in this order and depend on it: machine takes log, pei takes machine, and
  // image is loaded into machine last.
  EventLog log;
  Machine machine{Mode::Ia32, log};
  PeiServices pei{machine};
  LoadedImage image;
};

}  // namespace emu::test
