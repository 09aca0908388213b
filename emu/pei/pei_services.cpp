// PeiServices: the table and the IDT convention, the host side, and the
// services as the guest calls them.
#include "emu/pei/pei_services.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "emu/pei/pei_services_layout.hpp"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/guest_call.hpp"
#include "emu/uefi/table_header.hpp"

namespace emu {

namespace L = pei_layout;

namespace {
// A list longer than this has lost its terminator.
constexpr unsigned kMaxListEntries = 64;
// PEI pool lives in HOBs, whose length field is 16 bits.
constexpr std::uint64_t kMaxPoolSize = 0xFFF0;
}  // namespace

PeiServices::PeiServices(Machine& machine) : machine_(machine) {
  if (machine.is64()) throw std::invalid_argument("the PEI services model needs an IA-32 machine");
  build();
}

// The handlers installed here capture this object's address, so it must stay alive for as long as
// the guest can call a service.
void PeiServices::build() {
  Machine& m = machine_;
  table_ = m.allocateTable(L::kPeiServicesSize, 16);
  for (std::size_t i = 0; i < L::kPeiServices.size(); ++i) {
    const L::Slot& slot = L::kPeiServices[i];
    if (!slot.function) continue;  // CpuIo and PciCfg: no interface here, NULL
    const std::uint64_t trap = m.addTrap(std::string(slot.name), slot.argCount, handlerFor(slot.name));
    // The offset comes from the index in kPeiServices, not from a count of traps, so the two
    // skipped slots still take up room: FfsFindFileByName, at index 20, lands at 24 + 4 * 20 =
    // 0x68.
    m.write32(table_ + L::kTableHeaderSize + L::kSlotSize * i, static_cast<std::uint32_t>(trap));
  }
  writeTableHeader(m, table_, L::kPeiServicesSignature, L::kPiRevision, L::kPeiServicesSize);

  // The cell that the EFI_PEI_SERVICES ** points at, and the IDT with that
  // pointer in the word just below its base.
  cell_ = m.allocateTable(4, 4);
  m.write32(cell_, static_cast<std::uint32_t>(table_));
  // Eight bytes ahead of the gates keep the word at idt_ - 4 inside this allocation and the IDT
  // base 8-byte aligned. The limit set below is the offset of the last byte, 2048 - 1 = 0x7FF.
  const std::uint64_t area = m.allocateTable(8 + L::kIdtSize, 16);
  idt_ = area + 8;
  m.write32(idt_ - 4, static_cast<std::uint32_t>(cell_));
  m.setIdtBase(idt_, static_cast<std::uint16_t>(L::kIdtSize - 1));
}

std::uint64_t PeiServices::serviceAddress(std::string_view name) {
  const std::uint64_t offset = L::peiServiceOffset(name);
  // Zero can stand for an unknown name because the first slot comes after the 24-byte header.
  if (offset == 0) throw std::invalid_argument(fmt::format("no PEI service named '{}'", name));
  return machine_.read32(table_ + offset);
}

// EFI_NOT_FOUND goes from 0x800000000000000E to 0x8000000E, since 32-bit code looks for the error
// flag in bit 31.
std::uint64_t PeiServices::status(std::uint64_t efiStatus) const { return efi::efiStatus(efiStatus, 4); }

void PeiServices::injectFault(std::string name, unsigned ordinal, std::uint64_t efiStatus) {
  machine_.injectFault(std::move(name), ordinal, status(efiStatus));
}

// For calls the model treats as mistakes. Outcomes a correct caller can meet, such as a PPI not
// found or a pool request that is too large, return status() alone and record no refusal.
std::uint64_t PeiServices::refuse(TrapCall& call, std::uint64_t efiStatus, const std::string& why) {
  recordRefusal(call, why);
  return status(efiStatus);
}

// ---- descriptor lists -----------------------------------------------------------

std::optional<std::string> PeiServices::readList(std::uint64_t list, std::vector<InstalledPpi>& out) {
  if (list == 0) return "NULL descriptor list";
  for (unsigned i = 0; i < kMaxListEntries; ++i) {
    const std::uint64_t d = list + L::kDescriptorSize * i;
    InstalledPpi ppi;
    ppi.descriptor = d;
    ppi.flags = machine_.read32(d);
    ppi.guidAddress = machine_.read32(d + 4);
    ppi.ppi = machine_.read32(d + 8);
    // Notification descriptors stop here too: flags 0x80000010 pass and end the list, 0x80000020
    // are refused.
    if (!(ppi.flags & L::kDescriptorPpi))
      return fmt::format("descriptor {} (flags 0x{:08x}) is not a PPI descriptor", i, ppi.flags);
    if (ppi.guidAddress == 0) return fmt::format("descriptor {} has a NULL GUID", i);
    ppi.guid = readGuid(machine_, ppi.guidAddress);
    // The terminate flag sits on the last real descriptor, not on an empty one after it, so the
    // entry is stored before the flag is tested. After a refusal, out may hold earlier entries
    // that the caller must discard.
    out.push_back(ppi);
    if (ppi.flags & L::kDescriptorTerminateList) return std::nullopt;
  }
  return fmt::format("no terminating descriptor within {} entries", kMaxListEntries);
}

std::uint64_t PeiServices::installPpi(const Guid& guid, std::uint64_t ppi) {
  const std::uint64_t descriptor = machine_.allocateTable(L::kDescriptorSize, 4);
  machine_.write32(descriptor, L::kDescriptorPpi | L::kDescriptorTerminateList);
  machine_.write32(descriptor + 4, static_cast<std::uint32_t>(placeGuid(machine_, guid)));
  machine_.write32(descriptor + 8, static_cast<std::uint32_t>(ppi));
  installPpiList(descriptor);
  return descriptor;
}

void PeiServices::installPpiList(std::uint64_t list) {
  std::vector<InstalledPpi> entries;
  if (std::optional<std::string> refused = readList(list, entries))
    throw std::invalid_argument(fmt::format("install PPI list 0x{:x}: {}", list, *refused));
  // Reached only when the whole list was accepted, so a bad third entry keeps the first two out as
  // well. The entries are copies: later guest changes to a descriptor do not alter them.
  ppis_.insert(ppis_.end(), entries.begin(), entries.end());
}

std::optional<InstalledPpi> PeiServices::locatePpi(const Guid& guid, unsigned instance) const {
  // The count drops only on a GUID match, because && skips the decrement otherwise. With instance
  // 1, the first match lowers it to 0 and the second is returned.
  for (const InstalledPpi& p : ppis_)
    if (p.guid == guid && instance-- == 0) return p;
  return std::nullopt;
}

// ---- services ----------------------------------------------------------------------

TrapHandler PeiServices::handlerFor(std::string_view name) {
  if (name == "InstallPpi") return [this](TrapCall& call) { return installPpiService(call); };
  if (name == "LocatePpi") return [this](TrapCall& call) { return locatePpiService(call); };
  if (name == "AllocatePool") return [this](TrapCall& call) { return allocatePool(call); };
  // A service gets a working model only if its string above equals the name in kPeiServices; any
  // other name ends here.
  return [this](TrapCall& call) { return refuse(call, efi::kUnsupported, "a PEI service this module never calls"); };
}

void PeiServices::checkServicesPointer(TrapCall& call) {
  // The argument must be the cell's address, not the table's. A mismatch is reported, but the
  // service still runs.
  if (call.args[0] != cell_)
    machine_.reportError(
        fmt::format("{}: called with services pointer 0x{:x}, not 0x{:x}", call.name, call.args[0], cell_));
}

std::uint64_t PeiServices::installPpiService(TrapCall& call) {
  checkServicesPointer(call);
  std::vector<InstalledPpi> entries;
  if (std::optional<std::string> refused = readList(call.args[1], entries))
    return refuse(call, efi::kInvalidParameter, *refused);
  std::string names;
  for (const InstalledPpi& p : entries) names += (names.empty() ? "" : ", ") + guidName(p.guid);
  call.detail = names;
  ppis_.insert(ppis_.end(), entries.begin(), entries.end());
  return efi::kSuccess;
}

std::uint64_t PeiServices::locatePpiService(TrapCall& call) {
  checkServicesPointer(call);
  const std::uint64_t guidAddress = call.args[1];
  const std::uint64_t instance = call.args[2];
  const std::uint64_t descriptorOut = call.args[3];
  const std::uint64_t ppiOut = call.args[4];
  if (guidAddress == 0) return refuse(call, efi::kInvalidParameter, "NULL GUID");
  const Guid guid = readGuid(machine_, guidAddress);
  call.detail = fmt::format("{}, instance {}", guidName(guid), instance);
  const std::optional<InstalledPpi> found = locatePpi(guid, static_cast<unsigned>(instance));
  // The caller's outputs stay untouched when nothing matches; on a match, a NULL output is
  // skipped.
  if (!found) return status(efi::kNotFound);
  if (descriptorOut) machine_.write32(descriptorOut, static_cast<std::uint32_t>(found->descriptor));
  if (ppiOut) machine_.write32(ppiOut, static_cast<std::uint32_t>(found->ppi));
  return efi::kSuccess;
}

std::uint64_t PeiServices::allocatePool(TrapCall& call) {
  checkServicesPointer(call);
  const std::uint64_t size = call.args[1];
  const std::uint64_t out = call.args[2];
  call.detail = fmt::format("{} bytes", size);
  // Tested before allocating, since a buffer whose address cannot be handed back would stay
  // outstanding.
  if (out == 0) return refuse(call, efi::kInvalidParameter, "NULL buffer pointer");
  if (size > kMaxPoolSize) return status(efi::kOutOfResources);
  const std::uint64_t buffer = allocateGuestPool(call, size, efi::kEfiBootServicesData);
  if (buffer == 0) return status(efi::kOutOfResources);
  machine_.write32(out, static_cast<std::uint32_t>(buffer));
  call.detail += fmt::format(" -> 0x{:x}", buffer);
  return efi::kSuccess;
}

}  // namespace emu
