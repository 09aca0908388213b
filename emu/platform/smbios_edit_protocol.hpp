// SmbiosEditProtocol as the platform provides it: a guest table whose four
// members (offsets 48, 56, 64 and 72) trap to the SMBIOS table model. Record
// copies come from the guarded pool and belong to the caller, who must free
// each exactly once.
#pragma once
#include <cstdint>
#include <string>

#include "emu/cpu/machine.hpp"
#include "emu/model/smbios_table.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu {

class SmbiosEditProtocol : public InterfaceModel {
 public:
  static constexpr PlatformInterface kInterface = PlatformInterface::SmbiosEditProtocol;
  static constexpr unsigned kDeleteRecordOffset = 48;
  static constexpr unsigned kReadRecordByIndexOffset = 56;
  static constexpr unsigned kReadRecordByTypeOffset = 64;
  static constexpr unsigned kWriteRecordOffset = 72;
  static constexpr unsigned kSize = 80;

  SmbiosEditProtocol(Machine& machine, SmbiosTable& table);
  std::uint64_t address() const override { return address_; }
  SmbiosTable& table() { return table_; }

  // Record copies handed out so far (successful reads).
  unsigned copiesHandedOut() const { return copies_; }

 private:
  std::uint64_t readInto(TrapCall& call, const std::optional<SmbiosBytes>& record, std::uint64_t recordOut,
                         std::uint64_t sizeOut);

  Machine& machine_;
  SmbiosTable& table_;
  std::uint64_t address_ = 0;
  unsigned copies_ = 0;
};

}  // namespace emu
