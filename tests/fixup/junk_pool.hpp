// Pool memory as a real firmware hands it out: not cleared. The emulator's
// pool gives fresh zero pages, which would hide a buffer that the driver
// must clear itself and does not; this puts a service in the AllocatePool
// slot of the boot services table that fills every new buffer with junk.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emu/uefi/boot_services.hpp"
#include "emu/uefi/boot_services_layout.hpp"
#include "emu/uefi/efi.hpp"

namespace emu::test::fixup {

class JunkFilledPool {
 public:
  static constexpr std::uint8_t kJunk = 0xA5;

  explicit JunkFilledPool(BootServices& services) {
    Machine& m = services.machine();
    const std::uint64_t trap = m.addTrap("AllocatePool", 3, [&m](TrapCall& call) -> std::uint64_t {
      const auto type = static_cast<std::uint32_t>(call.args[0]);
      const std::uint64_t size = call.args[1];
      call.detail = "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes, junk-filled";
      if (call.args[2] == 0) return efi::kInvalidParameter;
      const std::string owner = m.ownerOf(call.returnAddress);
      const std::uint64_t buffer = m.allocatePool(size, type, owner.empty() ? "guest" : owner);
      if (buffer == 0) return efi::kOutOfResources;
      m.write(buffer, std::vector<std::uint8_t>(size, kJunk));
      m.write64(call.args[2], buffer);
      return efi::kSuccess;
    });
    m.write64(services.bootServicesTable() + uefi_layout::bootServiceOffset("AllocatePool"), trap);
  }
};

}  // namespace emu::test::fixup
