// The UEFI boot services model of a 64-bit machine: EFI_SYSTEM_TABLE,
// EFI_BOOT_SERVICES and EFI_RUNTIME_SERVICES in guest memory, every slot a
// trap. The services a driver of this board uses work with their UEFI
// semantics (protocol database, protocol notifications, events and event
// groups, TPL and notification dispatch, pool, CopyMem); a call of any other
// slot is an error the run reports.
//
// The host side (the platform layer) installs interfaces, signals event
// groups and queries the database through the same model.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/uefi/event_table.hpp"
#include "emu/uefi/guid.hpp"
#include "emu/uefi/protocol_database.hpp"

namespace emu {

class BootServices {
 public:
  // `machine` must be an x64 machine; the tables and traps are built now.
  explicit BootServices(Machine& machine);
  BootServices(const BootServices&) = delete;
  BootServices& operator=(const BootServices&) = delete;

  Machine& machine() const { return machine_; }
  std::uint64_t systemTable() const { return systemTable_; }
  std::uint64_t bootServicesTable() const { return bootServices_; }
  std::uint64_t runtimeServicesTable() const { return runtimeServices_; }
  // Guest address of the trap in the boot services slot `name`.
  std::uint64_t serviceAddress(std::string_view name);

  // A fresh handle that carries no interface yet (e.g. an image handle).
  std::uint64_t newHandle();

  // ---- Protocols, as the platform installs them -----------------------------
  // Installs on `handle` (a new handle when 0) and signals the registrations
  // for `guid`; their notifications run before this returns when the TPL
  // allows. Returns the handle; std::invalid_argument when refused.
  std::uint64_t installProtocol(const Guid& guid, std::uint64_t interface, std::uint64_t handle = 0);
  // std::invalid_argument when the handle does not carry that interface.
  void uninstallProtocol(std::uint64_t handle, const Guid& guid, std::uint64_t interface);
  std::optional<std::uint64_t> locateProtocol(const Guid& guid) const;
  std::vector<ProtocolInstance> protocols() const { return database_.instances(); }
  std::vector<NotifyRegistration> registrations() const { return database_.registrations(); }

  // ---- Events ------------------------------------------------------------
  void signalEvent(std::uint64_t event);
  void signalEventGroup(const Guid& group);
  // Runs every pending notification above the current TPL.
  void dispatch();
  std::uint64_t tpl() const { return tpl_; }
  std::vector<EventInfo> events() const { return events_.all(); }
  std::optional<EventInfo> event(std::uint64_t handle) const;
  // How many times notification function `function` has run, over all events.
  unsigned notifyRuns(std::uint64_t function) const;

  // ---- Pool and faults -------------------------------------------------------
  std::map<std::string, std::vector<PoolBuffer>> poolBalance() const { return machine_.outstandingPoolByOwner(); }
  // The ordinal-th call (1-based; 0 = every call) of boot service `name`
  // returns `status` without running.
  void injectFault(std::string name, unsigned ordinal, std::uint64_t status) {
    machine_.injectFault(std::move(name), ordinal, status);
  }

 private:
  void buildTables();
  // The model of boot service `name`, chosen once when its slot is built.
  TrapHandler handlerFor(std::string_view name);
  std::uint64_t notAvailable(TrapCall& call);

  std::uint64_t raiseTpl(TrapCall& call);
  std::uint64_t restoreTpl(TrapCall& call);
  std::uint64_t allocatePool(TrapCall& call);
  std::uint64_t freePool(TrapCall& call);
  std::uint64_t createEvent(TrapCall& call, bool withGroup);
  std::uint64_t signalEventService(TrapCall& call);
  std::uint64_t closeEvent(TrapCall& call);
  std::uint64_t installProtocolInterface(TrapCall& call);
  std::uint64_t uninstallProtocolInterface(TrapCall& call);
  std::uint64_t registerProtocolNotify(TrapCall& call);
  std::uint64_t locateProtocolService(TrapCall& call);
  std::uint64_t copyMem(TrapCall& call);
  std::uint64_t setMem(TrapCall& call);

  void signalAll(const std::vector<std::uint64_t>& events);
  // Records a rule break of the guest and returns `status`.
  std::uint64_t refuse(TrapCall& call, std::uint64_t status, const std::string& why);
  std::uint64_t newCell();
  // Reads the protocol GUID argument at `address` and names it in the log
  // line; the refusal's status when the pointer is NULL.
  std::optional<std::uint64_t> protocolGuid(TrapCall& call, std::uint64_t address, Guid& guid);

  Machine& machine_;
  std::uint64_t systemTable_ = 0;
  std::uint64_t bootServices_ = 0;
  std::uint64_t runtimeServices_ = 0;
  std::uint64_t tpl_;
  ProtocolDatabase database_;
  EventTable events_;
};

}  // namespace emu
