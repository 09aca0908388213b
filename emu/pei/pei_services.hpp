// The PEI services model of a 32-bit machine: EFI_PEI_SERVICES in guest
// memory with every slot a trap, the EFI_PEI_SERVICES ** kept in the word
// just below the IDT base, and the PPI database. AllocatePool, InstallPpi
// and LocatePpi work with their PI semantics; any other service is an error
// the run reports.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/uefi/guid.hpp"

namespace emu {

struct InstalledPpi {
  std::uint64_t descriptor = 0;   // guest address of the descriptor it was installed from
  std::uint32_t flags = 0;        // as read at installation
  std::uint64_t guidAddress = 0;  // the descriptor's GUID pointer
  Guid guid;
  std::uint64_t ppi = 0;  // the descriptor's interface pointer
};

class PeiServices {
 public:
  // `machine` must be an IA-32 machine; the table, the IDT and the traps are
  // built now and the IDTR is pointed at the new IDT.
  explicit PeiServices(Machine& machine);
  PeiServices(const PeiServices&) = delete;
  PeiServices& operator=(const PeiServices&) = delete;

  Machine& machine() const { return machine_; }
  std::uint64_t servicesTable() const { return table_; }
  // The EFI_PEI_SERVICES ** a PEI module receives: a cell holding the table's address.
  std::uint64_t servicesPointer() const { return cell_; }
  std::uint64_t idtBase() const { return idt_; }
  // Guest address of the trap in the services slot `name`.
  std::uint64_t serviceAddress(std::string_view name);

  // ---- PPIs, as the platform installs them ------------------------------------
  // Installs a one-entry list built in host memory; returns its descriptor.
  std::uint64_t installPpi(const Guid& guid, std::uint64_t ppi);
  // Installs a descriptor list in guest memory; std::invalid_argument when refused.
  void installPpiList(std::uint64_t list);
  std::vector<InstalledPpi> ppis() const { return ppis_; }
  // The `instance`-th (0-based) PPI installed under `guid`.
  std::optional<InstalledPpi> locatePpi(const Guid& guid, unsigned instance = 0) const;

  // ---- Pool and faults ----------------------------------------------------------
  std::map<std::string, std::vector<PoolBuffer>> poolBalance() const { return machine_.outstandingPoolByOwner(); }
  // The ordinal-th call (1-based; 0 = every call) of service `name` returns
  // `status` (a 64-bit EFI status, narrowed to the guest's 32 bits).
  void injectFault(std::string name, unsigned ordinal, std::uint64_t status);

 private:
  void build();
  // The model of service `name`, chosen once when its slot is built.
  TrapHandler handlerFor(std::string_view name);
  std::uint64_t installPpiService(TrapCall& call);
  std::uint64_t locatePpiService(TrapCall& call);
  std::uint64_t allocatePool(TrapCall& call);

  // Reads and checks a descriptor list; an error message when it is refused.
  std::optional<std::string> readList(std::uint64_t list, std::vector<InstalledPpi>& out);
  void checkServicesPointer(TrapCall& call);
  std::uint64_t status(std::uint64_t efiStatus) const;
  std::uint64_t refuse(TrapCall& call, std::uint64_t efiStatus, const std::string& why);

  Machine& machine_;
  std::uint64_t table_ = 0;
  std::uint64_t cell_ = 0;
  std::uint64_t idt_ = 0;
  std::vector<InstalledPpi> ppis_;  // in installation order
};

}  // namespace emu
