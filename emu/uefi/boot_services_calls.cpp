// BootServices: the services as the guest calls them.
#include <fmt/format.h>

#include "emu/uefi/boot_services.hpp"
#include "emu/uefi/efi.hpp"
#include "emu/uefi/guest_call.hpp"

namespace emu {

namespace {

// Arguments declared narrower than a register arrive with undefined upper bits.
std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// The two special types are matched whole and first, because exit-boot-services (0x201) has a bit
// outside kKnown and would fail the mask. Other types may combine known bits but not both notify
// kinds: 0x80000200, a timer with a signal notification, passes and 0x300 does not. Type 0, an
// event without notification, passes as well.
bool validEventType(std::uint32_t type) {
  if (type == efi::kEvtSignalExitBootServices || type == efi::kEvtSignalVirtualAddressChange) return true;
  constexpr std::uint32_t kKnown = efi::kEvtTimer | efi::kEvtRuntime | efi::kEvtNotifyWait | efi::kEvtNotifySignal;
  if (type & ~kKnown) return false;
  return (type & (efi::kEvtNotifyWait | efi::kEvtNotifySignal)) != (efi::kEvtNotifyWait | efi::kEvtNotifySignal);
}

}  // namespace

// Resolves the name to a handler while the tables are built, so a guest call does no name lookup.
// A service is added by an entry in kServices, provided its method takes only the TrapCall.
TrapHandler BootServices::handlerFor(std::string_view name) {
  using Handler = std::uint64_t (BootServices::*)(TrapCall&);
  static constexpr std::pair<std::string_view, Handler> kServices[] = {
      {"RaiseTPL", &BootServices::raiseTpl},
      {"RestoreTPL", &BootServices::restoreTpl},
      {"AllocatePool", &BootServices::allocatePool},
      {"FreePool", &BootServices::freePool},
      {"SignalEvent", &BootServices::signalEventService},
      {"CloseEvent", &BootServices::closeEvent},
      {"InstallProtocolInterface", &BootServices::installProtocolInterface},
      {"UninstallProtocolInterface", &BootServices::uninstallProtocolInterface},
      {"RegisterProtocolNotify", &BootServices::registerProtocolNotify},
      {"LocateProtocol", &BootServices::locateProtocolService},
      {"CopyMem", &BootServices::copyMem},
      {"SetMem", &BootServices::setMem},
  };
  // The two creation services share one method that needs an extra flag, so they cannot be entries
  // of kServices.
  if (name == "CreateEvent") return [this](TrapCall& call) { return createEvent(call, false); };
  if (name == "CreateEventEx") return [this](TrapCall& call) { return createEvent(call, true); };
  for (const auto& [service, fn] : kServices)
    if (service == name) return [this, handler = fn](TrapCall& call) { return (this->*handler)(call); };
  // Names without a model still get a handler, so a call through such a slot is recorded and
  // returns unsupported.
  return [this](TrapCall& call) { return notAvailable(call); };
}

// The status is returned as given, so services whose result is not an EFI status can use this too:
// RaiseTPL passes the old TPL and RestoreTPL 0.
std::uint64_t BootServices::refuse(TrapCall& call, std::uint64_t status, const std::string& why) {
  recordRefusal(call, why);
  return status;
}

std::uint64_t BootServices::notAvailable(TrapCall& call) {
  return refuse(call, efi::kUnsupported, "a boot service this driver never calls");
}

// ---- TPL ----------------------------------------------------------------------

std::uint64_t BootServices::raiseTpl(TrapCall& call) {
  const std::uint64_t newTpl = call.args[0];
  const std::uint64_t old = tpl_;
  // The result is a TPL and not a status, so a refusal returns the unchanged level. Raising from 8
  // to 16 returns 8; asking for 8 while at 16 is refused and returns 16. Raising to the current
  // level is allowed.
  if (newTpl < tpl_ || newTpl > efi::kTplHighLevel)
    return refuse(call, old, fmt::format("RaiseTPL from {} to {}", tpl_, newTpl));
  tpl_ = newTpl;
  return old;
}

std::uint64_t BootServices::restoreTpl(TrapCall& call) {
  const std::uint64_t oldTpl = call.args[0];
  if (oldTpl > tpl_) return refuse(call, 0, fmt::format("RestoreTPL from {} up to {}", tpl_, oldTpl));
  tpl_ = oldTpl;
  // Lowering the level can release events that were held back, so tpl_ is set first. Dispatch
  // enters guest code through machine_.call and is therefore handed to call.after instead of
  // running inside the handler.
  call.after([this] { dispatch(); });
  return 0;
}

// ---- pool -------------------------------------------------------------------------

std::uint64_t BootServices::allocatePool(TrapCall& call) {
  const std::uint32_t type = low32(call.args[0]);
  const std::uint64_t size = call.args[1];
  const std::uint64_t out = call.args[2];
  call.detail = fmt::format("type {}, {} bytes", type, size);
  // Refuses conventional and persistent memory and the reserved range between the last defined
  // type and the OEM types; types from the OEM start upwards are accepted.
  const bool badType = type == efi::kEfiConventionalMemory || type == efi::kEfiPersistentMemory ||
                       (type >= efi::kEfiMaxMemoryType && type < efi::kEfiOemTypesStart);
  if (badType) return refuse(call, efi::kInvalidParameter, fmt::format("memory type {} is not for pool", type));
  // Checked before allocating, so that a refused call leaves no buffer the guest has no pointer
  // to.
  if (out == 0) return refuse(call, efi::kInvalidParameter, "NULL buffer pointer");
  const std::uint64_t buffer = allocateGuestPool(call, size, type);
  // Running out of pool breaks no rule of the guest, so the status is returned without recording a
  // refusal.
  if (buffer == 0) return efi::kOutOfResources;
  machine_.write64(out, buffer);
  call.detail += fmt::format(" -> 0x{:x}", buffer);
  return efi::kSuccess;
}

std::uint64_t BootServices::freePool(TrapCall& call) {
  if (machine_.freePool(call.args[0])) return efi::kSuccess;
  call.detail = "not a live pool buffer";
  return efi::kInvalidParameter;
}

// ---- events ---------------------------------------------------------------------

std::uint64_t BootServices::createEvent(TrapCall& call, bool withGroup) {
  const std::uint32_t type = low32(call.args[0]);
  const std::uint64_t notifyTpl = call.args[1];
  const std::uint64_t function = call.args[2];
  const std::uint64_t context = call.args[3];
  // CreateEventEx takes the group as its fifth argument, which moves the event pointer to the
  // sixth. A null group address gives an event without a group, as CreateEvent does.
  const std::uint64_t groupAddress = withGroup ? call.args[4] : 0;
  const std::uint64_t out = withGroup ? call.args[5] : call.args[4];

  std::optional<Guid> group;
  if (groupAddress) {
    group = readGuid(machine_, groupAddress);
    call.detail = fmt::format("group {}", guidName(*group));
  }
  if (!validEventType(type)) return refuse(call, efi::kInvalidParameter, fmt::format("event type 0x{:x}", type));
  // Function and TPL matter only to events that notify. The TPL must lie strictly between
  // application (4) and high level (31), so 8 and 16 pass while 4 and 31 are refused.
  if (type & (efi::kEvtNotifyWait | efi::kEvtNotifySignal)) {
    if (function == 0) return refuse(call, efi::kInvalidParameter, "no notification function");
    if (notifyTpl <= efi::kTplApplication || notifyTpl >= efi::kTplHighLevel)
      return refuse(call, efi::kInvalidParameter, fmt::format("notification TPL {}", notifyTpl));
  }
  if (out == 0) return refuse(call, efi::kInvalidParameter, "NULL event pointer");

  // All refusals are behind us, so a refused call leaves neither a cell nor an event.
  const std::uint64_t handle = newCell();
  EventInfo e;
  e.handle = handle;
  e.type = type;
  e.tpl = notifyTpl;
  e.function = function;
  e.context = context;
  e.group = group;
  e.owner = callerName(call);
  events_.add(std::move(e));
  // `e` has been moved into the table, so the handle comes from the local variable.
  machine_.write64(out, handle);
  return efi::kSuccess;
}

std::uint64_t BootServices::signalEventService(TrapCall& call) {
  const std::uint64_t event = call.args[0];
  if (!events_.findOpen(event)) return refuse(call, efi::kInvalidParameter, "not an open event");
  // Signals the event but runs nothing yet; the deferred dispatch starts its notification only if
  // the current TPL allows, otherwise it waits for a later dispatch such as the one after
  // RestoreTPL.
  events_.signal(event);
  call.after([this] { dispatch(); });
  return efi::kSuccess;
}

std::uint64_t BootServices::closeEvent(TrapCall& call) {
  const std::uint64_t event = call.args[0];
  if (!events_.findOpen(event)) return refuse(call, efi::kInvalidParameter, "not an open event");
  events_.close(event);
  // Without this, a later install of a watched protocol would still signal the closed event.
  database_.dropRegistrationsOf(event);
  return efi::kSuccess;
}

// ---- protocols ----------------------------------------------------------------------

std::optional<std::uint64_t> BootServices::protocolGuid(TrapCall& call, std::uint64_t address, Guid& guid) {
  // The result reads the other way round from a usual success value: a status means the call was
  // refused and must be returned by the caller, nullopt means that `guid` is filled in.
  if (address == 0) return refuse(call, efi::kInvalidParameter, "NULL protocol GUID");
  guid = readGuid(machine_, address);
  call.detail = guidName(guid);
  return std::nullopt;
}

std::uint64_t BootServices::installProtocolInterface(TrapCall& call) {
  const std::uint64_t handlePointer = call.args[0];
  const std::uint64_t guidAddress = call.args[1];
  const std::uint32_t interfaceType = low32(call.args[2]);
  const std::uint64_t interface = call.args[3];
  Guid guid;
  if (auto refused = protocolGuid(call, guidAddress, guid)) return *refused;
  if (handlePointer == 0) return refuse(call, efi::kInvalidParameter, "NULL handle pointer");
  if (interfaceType != efi::kEfiNativeInterface)
    return refuse(call, efi::kInvalidParameter, fmt::format("interface type {}", interfaceType));

  // The handle cell is both input and output: 0 asks for a new handle, any other value must be a
  // handle the database knows.
  std::uint64_t handle = machine_.read64(handlePointer);
  const bool fresh = handle == 0;
  if (fresh) handle = newHandle();
  std::vector<std::uint64_t> toSignal;
  switch (database_.install(handle, guid, interface, toSignal)) {
    case ProtocolDatabase::InstallResult::Installed: break;
    case ProtocolDatabase::InstallResult::UnknownHandle:
      return refuse(call, efi::kInvalidParameter, fmt::format("0x{:x} is not a handle", handle));
    case ProtocolDatabase::InstallResult::AlreadyOnHandle:
      return refuse(call, efi::kInvalidParameter, "already installed on this handle");
  }
  // Written only after the install succeeded, and before the deferred dispatch, so a notification
  // already finds the new handle in the caller's cell.
  if (fresh) machine_.write64(handlePointer, handle);
  signalAll(toSignal);
  call.after([this] { dispatch(); });
  return efi::kSuccess;
}

std::uint64_t BootServices::uninstallProtocolInterface(TrapCall& call) {
  const std::uint64_t handle = call.args[0];
  Guid guid;
  if (auto refused = protocolGuid(call, call.args[1], guid)) return *refused;
  // A missing interface is returned as not found without recording a refusal, unlike a null GUID
  // pointer.
  if (!database_.uninstall(handle, guid, call.args[2])) return efi::kNotFound;
  return efi::kSuccess;
}

std::uint64_t BootServices::registerProtocolNotify(TrapCall& call) {
  const std::uint64_t guidAddress = call.args[0];
  const std::uint64_t event = call.args[1];
  const std::uint64_t out = call.args[2];
  Guid guid;
  if (auto refused = protocolGuid(call, guidAddress, guid)) return *refused;
  if (!events_.findOpen(event)) return refuse(call, efi::kInvalidParameter, "not an open event");
  if (out == 0) return refuse(call, efi::kInvalidParameter, "NULL registration pointer");
  // The new cell's address is the key the guest later passes to LocateProtocol. Registering
  // signals nothing, so a driver has to look for instances installed earlier itself.
  const std::uint64_t key = newCell();
  database_.addRegistration(key, guid, event);
  machine_.write64(out, key);
  return efi::kSuccess;
}

std::uint64_t BootServices::locateProtocolService(TrapCall& call) {
  const std::uint64_t guidAddress = call.args[0];
  const std::uint64_t registration = call.args[1];
  const std::uint64_t out = call.args[2];
  Guid guid;
  if (auto refused = protocolGuid(call, guidAddress, guid)) return *refused;
  if (out == 0) return refuse(call, efi::kInvalidParameter, "NULL interface pointer");
  // With a registration key the GUID does not take part in the search, though it must still be
  // non-null. Without a key the first instance of the GUID is returned.
  const std::optional<std::uint64_t> found =
      registration ? database_.nextForRegistration(registration) : database_.first(guid);
  // Also written when nothing is found, so the guest's cell then holds 0 and not a stale pointer.
  machine_.write64(out, found.value_or(0));
  return found ? efi::kSuccess : efi::kNotFound;
}

// ---- memory ---------------------------------------------------------------------------

std::uint64_t BootServices::copyMem(TrapCall& call) {
  const std::uint64_t destination = call.args[0];
  const std::uint64_t source = call.args[1];
  const std::uint64_t length = call.args[2];
  // Read all before writing, so that overlapping ranges copy as memmove does.
  if (length) machine_.write(destination, machine_.read(source, length));
  // CopyMem returns nothing in UEFI, so this value carries no meaning; the same holds for SetMem.
  return 0;
}

// The size comes before the fill value in the arguments, and only the value's low byte is used:
// 0x1FF fills with 0xFF. A length of 0 touches no guest memory, whatever the address.
std::uint64_t BootServices::setMem(TrapCall& call) {
  const std::uint64_t length = call.args[1];
  if (length) machine_.write(call.args[0], std::vector<std::uint8_t>(length, static_cast<std::uint8_t>(call.args[2])));
  return 0;
}

}  // namespace emu
