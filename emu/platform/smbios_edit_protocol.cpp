/*
 * Lets the guest delete, read and write SMBIOS records through four traps over a table model owned
 * elsewhere. Each trap narrows its register arguments, notes them in the log line and passes the
 * work to the table. Both reads end in readInto, which gives the guest its own pool copy, while
 * delete and write turn the table's result into a status of the guest's pointer width. The machine
 * and the table are held by reference and must outlive this object.
 */
#include "emu/platform/smbios_edit_protocol.hpp"

#include <fmt/format.h>

#include "board/layout.h"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/guest_call.hpp"

namespace emu {

static_assert(SmbiosEditProtocol::kDeleteRecordOffset == board::kSmbiosEditDeleteRecordOffset);
static_assert(SmbiosEditProtocol::kReadRecordByIndexOffset == board::kSmbiosEditReadByIndexOffset);
static_assert(SmbiosEditProtocol::kReadRecordByTypeOffset == board::kSmbiosEditReadByTypeOffset);
static_assert(SmbiosEditProtocol::kWriteRecordOffset == board::kSmbiosEditWriteRecordOffset);

namespace {
// Folds the table's results into three guest statuses: everything but Ok and NotFound becomes
// invalid parameter. That loses the exact cause, which is why the write trap adds the result's
// name to its log line.
std::uint64_t editStatus(SmbiosEditStatus s, unsigned pointerSize) {
  switch (s) {
    case SmbiosEditStatus::Ok: return efi::kSuccess;
    case SmbiosEditStatus::NotFound: return efi::efiStatus(efi::kNotFound, pointerSize);
    default: return efi::efiStatus(efi::kInvalidParameter, pointerSize);
  }
}
}  // namespace

SmbiosEditProtocol::SmbiosEditProtocol(Machine& machine, SmbiosTable& table) : machine_(machine), table_(table) {
  address_ = machine.allocateTable(kSize);
  const unsigned width = machine.pointerSize();

  machine.writePointer(address_ + kDeleteRecordOffset,
                       machine.addTrap(std::string(trap::kDeleteRecord), 1, [this, width](TrapCall& call) {
                         // The handle is a 16-bit argument, so the upper register bits are
                         // dropped: 0xFFFF0012 addresses handle 0x0012.
                         auto handle = static_cast<std::uint16_t>(call.args[0]);
                         call.detail = fmt::format("handle 0x{:04X}", handle);
                         return editStatus(table_.remove(handle), width);
                       }));

  machine.writePointer(address_ + kReadRecordByIndexOffset,
                       machine.addTrap(std::string(trap::kReadRecordByIndex), 3, [this](TrapCall& call) {
                         auto index = static_cast<std::uint16_t>(call.args[0]);
                         call.detail = fmt::format("index {}", index);
                         return readInto(call, table_.readByIndex(index), call.args[1], call.args[2]);
                       }));

  machine.writePointer(address_ + kReadRecordByTypeOffset,
                       machine.addTrap(std::string(trap::kReadRecordByType), 4, [this](TrapCall& call) {
                         auto type = static_cast<std::uint8_t>(call.args[0]);
                         auto instance = static_cast<std::uint8_t>(call.args[1]);
                         call.detail = fmt::format("type {} instance {}", type, instance);
                         return readInto(call, table_.readByType(type, instance), call.args[2], call.args[3]);
                       }));

  machine.writePointer(address_ + kWriteRecordOffset,
                       machine.addTrap(std::string(trap::kWriteRecord), 3, [this, width](TrapCall& call) {
                         auto handle = static_cast<std::uint16_t>(call.args[0]);
                         auto size = static_cast<std::uint16_t>(call.args[2]);
                         call.detail = fmt::format("handle 0x{:04X} size {}", handle, size);
                         // The record is copied out of guest memory first, so the table works on
                         // host bytes and not on a guest address.
                         auto bytes = machine_.read(call.args[1], size);
                         SmbiosEditStatus s = table_.write(handle, bytes);
                         if (s != SmbiosEditStatus::Ok) call.detail += fmt::format(" ({})", smbiosEditStatusName(s));
                         return editStatus(s, width);
                       }));
}

// Shared end of both read traps: `record` is the table's answer, empty when nothing matched. On
// success the guest gets a pool copy and its size; on either failure status both output cells keep
// their contents.
std::uint64_t SmbiosEditProtocol::readInto(TrapCall& call, const std::optional<SmbiosBytes>& record,
                                           std::uint64_t recordOut, std::uint64_t sizeOut) {
  const unsigned width = machine_.pointerSize();
  // The caller clears both cells before a read; anything else is a fault in
  // the caller that would leak or double-free a copy.
  if (machine_.readPointer(recordOut) != 0 || machine_.read16(sizeOut) != 0)
    machine_.reportError(fmt::format("{} called with a record pointer or size cell not cleared", call.name));
  if (!record) return efi::efiStatus(efi::kNotFound, width);
  // The buffer is charged to the calling driver, so a copy that is never freed shows up under that
  // owner.
  std::uint64_t copy = machine_.allocatePool(record->size(), efi::kEfiBootServicesData, callerName(call));
  if (copy == 0) return efi::efiStatus(efi::kOutOfResources, width);
  machine_.write(copy, *record);
  machine_.writePointer(recordOut, copy);
  machine_.write16(sizeOut, static_cast<std::uint16_t>(record->size()));
  // Counted only after the copy, pointer and size are written, so failed reads do not raise the
  // number of copies handed out.
  ++copies_;
  call.detail += fmt::format(" -> type {} handle 0x{:04X} size {}", smbios::type(*record), smbios::handle(*record),
                             record->size());
  return efi::kSuccess;
}

}  // namespace emu
