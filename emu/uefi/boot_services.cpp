// BootServices: the tables in guest memory, the host side and dispatch.
#include "emu/uefi/boot_services.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "emu/uefi/boot_services_layout.hpp"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/table_header.hpp"

namespace emu {

namespace L = uefi_layout;

namespace {

// Places the text in guest memory as 16-bit units with room for a terminator: 8 characters take 2
// * 9 = 18 bytes.
std::uint64_t placeUcs2(Machine& m, std::u16string_view text) {
  const std::uint64_t address = m.allocateTable(2 * (text.size() + 1), 8);
  for (std::size_t i = 0; i < text.size(); ++i) m.write16(address + 2 * i, text[i]);
  return address;
}

}  // namespace

// The tables are written with 64-bit slots, so a 32-bit machine is turned away before anything is
// allocated.
BootServices::BootServices(Machine& machine) : machine_(machine), tpl_(efi::kTplApplication) {
  if (!machine.is64()) throw std::invalid_argument("the boot services model needs an x64 machine");
  buildTables();
}

void BootServices::buildTables() {
  Machine& m = machine_;
  bootServices_ = m.allocateTable(L::kBootServicesSize, 16);
  // A slot's position in the layout list fixes its guest offset, header size + slot size * i, so
  // reordering the list would make drivers call the wrong service.
  for (std::size_t i = 0; i < L::kBootServices.size(); ++i) {
    const L::Slot& slot = L::kBootServices[i];
    const std::uint64_t trap = m.addTrap(std::string(slot.name), slot.argCount, handlerFor(slot.name));
    m.write64(bootServices_ + L::kTableHeaderSize + L::kSlotSize * i, trap);
  }
  // UEFI defines the header's CRC32 over the whole table, so the header is written once the slots
  // have their final values.
  writeTableHeader(m, bootServices_, L::kBootServicesSignature, L::kUefiRevision, L::kBootServicesSize);

  runtimeServices_ = m.allocateTable(L::kRuntimeServicesSize, 16);
  for (std::size_t i = 0; i < L::kRuntimeServices.size(); ++i) {
    const L::Slot& slot = L::kRuntimeServices[i];
    const std::uint64_t trap = m.addTrap(std::string(slot.name), slot.argCount, [this](TrapCall& call) {
      return refuse(call, efi::kUnsupported, "a runtime service this driver never calls");
    });
    m.write64(runtimeServices_ + L::kTableHeaderSize + L::kSlotSize * i, trap);
  }
  writeTableHeader(m, runtimeServices_, L::kRuntimeServicesSignature, L::kUefiRevision, L::kRuntimeServicesSize);

  // Comes last because it stores the addresses of the two service tables built above.
  systemTable_ = m.allocateTable(L::kSystemTableSize, 16);
  m.write64(systemTable_ + L::kStFirmwareVendor, placeUcs2(m, u"boardemu"));
  m.write32(systemTable_ + L::kStFirmwareRevision, 0x00010000);
  m.write64(systemTable_ + L::kStRuntimeServices, runtimeServices_);
  m.write64(systemTable_ + L::kStBootServices, bootServices_);
  // A count of 0 with a null pointer tells the guest that there are no configuration tables.
  m.write64(systemTable_ + L::kStNumberOfTableEntries, 0);
  m.write64(systemTable_ + L::kStConfigurationTable, 0);
  writeTableHeader(m, systemTable_, L::kSystemTableSignature, L::kUefiRevision, L::kSystemTableSize);
}

std::uint64_t BootServices::serviceAddress(std::string_view name) {
  const std::uint64_t offset = L::bootServiceOffset(name);
  if (offset == 0) throw std::invalid_argument(fmt::format("no boot service named '{}'", name));
  // Reads the slot in guest memory, so a driver that has replaced the pointer changes the result.
  return machine_.read64(bootServices_ + offset);
}

// The address of a small guest allocation serves as an identity for handles, events and
// registration keys; nothing is written into the cell here.
std::uint64_t BootServices::newCell() { return machine_.allocateTable(16, 16); }

std::uint64_t BootServices::newHandle() {
  const std::uint64_t handle = newCell();
  database_.addHandle(handle);
  return handle;
}

// ---- host side ----------------------------------------------------------------

std::uint64_t BootServices::installProtocol(const Guid& guid, std::uint64_t interface, std::uint64_t handle) {
  // Zero asks for a new handle, which newHandle also enters in the database so that the install
  // below finds it.
  if (handle == 0) handle = newHandle();
  std::vector<std::uint64_t> toSignal;
  switch (database_.install(handle, guid, interface, toSignal)) {
    case ProtocolDatabase::InstallResult::Installed: break;
    case ProtocolDatabase::InstallResult::UnknownHandle:
      throw std::invalid_argument(fmt::format("install {}: 0x{:x} is not a handle", guidName(guid), handle));
    case ProtocolDatabase::InstallResult::AlreadyOnHandle:
      throw std::invalid_argument(
          fmt::format("install {}: already installed on handle 0x{:x}", guidName(guid), handle));
  }
  // All events are queued before dispatch runs the first notification, so the order is left to the
  // event table. Host calls dispatch directly, while the guest services defer it through
  // call.after.
  signalAll(toSignal);
  dispatch();
  return handle;
}

void BootServices::uninstallProtocol(std::uint64_t handle, const Guid& guid, std::uint64_t interface) {
  if (!database_.uninstall(handle, guid, interface))
    throw std::invalid_argument(
        fmt::format("uninstall {}: not on handle 0x{:x} with interface 0x{:x}", guidName(guid), handle, interface));
}

std::optional<std::uint64_t> BootServices::locateProtocol(const Guid& guid) const { return database_.first(guid); }

void BootServices::signalEvent(std::uint64_t event) {
  // Host mistakes throw, whereas the same mistake by the guest is recorded and answered with a
  // status.
  if (!events_.findOpen(event)) throw std::invalid_argument(fmt::format("signal: 0x{:x} is not an open event", event));
  events_.signal(event);
  dispatch();
}

void BootServices::signalEventGroup(const Guid& group) {
  events_.signalGroup(group);
  dispatch();
}

void BootServices::signalAll(const std::vector<std::uint64_t>& events) {
  for (std::uint64_t e : events) events_.signal(e);
}

// Asks for the next event anew on each pass, so notifications queued by the one that just ran are
// picked up too. Guest code can re-enter this function: while a TPL 8 notification runs, a TPL 16
// event it signals runs nested, and another TPL 8 event waits for this loop.
void BootServices::dispatch() {
  while (std::optional<std::uint64_t> handle = events_.takeNext(tpl_)) {
    EventInfo& e = *events_.find(*handle);
    ++e.notifyRuns;
    // Function and context are copied out and `e` is not used after the call, because the
    // notification may create or close events and so change the table behind the reference.
    const std::uint64_t function = e.function;
    const std::uint64_t context = e.context;
    // The notification runs at its event's TPL; anything it signals at that
    // TPL or below waits until it has returned.
    struct TplScope {
      // Bound to tpl_ itself, while `saved` holds the level from before the change. The destructor
      // restores it at the end of each pass, also when the guest call throws or the notification
      // leaves the TPL raised.
      std::uint64_t& tpl;
      std::uint64_t saved;
      ~TplScope() { tpl = saved; }
    } scope{tpl_, tpl_};
    tpl_ = e.tpl;
    EventLog::Section section(machine_.log(), SectionKind::Notification, machine_.describe(function));
    machine_.call(function, {*handle, context});
  }
}

std::optional<EventInfo> BootServices::event(std::uint64_t handle) const {
  const EventInfo* e = events_.find(handle);
  if (!e) return std::nullopt;
  // Returns a copy, so later changes to the event do not show in it.
  return *e;
}

unsigned BootServices::notifyRuns(std::uint64_t function) const { return events_.notifyRunsOf(function); }

}  // namespace emu
