// The CPU binding: one emulated x86 processor (IA-32 flat protected mode or
// x86-64 long mode) with the guest memory map, service trap stubs, guest
// calls in the UEFI calling convention of either width, the guarded pool, and
// fault reports.
//
// Device windows of the Bus are plain RAM with read and write hooks, so every
// guest access reaches the bus with its exact address and width.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emu/cpu/guest_fault.hpp"
#include "emu/cpu/memory_map.hpp"
#include "emu/log.hpp"

namespace emu {

class Bus;
class BlockObserver;
struct LoadedImage;
class Machine;

enum class Mode {
  Ia32,  // 32-bit flat protected mode, cdecl: all arguments on the stack
  X64,   // long mode, Microsoft x64: RCX, RDX, R8, R9, then the stack above 32 bytes of shadow space
};

// Page permissions of a mapped region.
namespace prot {
inline constexpr std::uint32_t kRead = 1;
inline constexpr std::uint32_t kWrite = 2;
inline constexpr std::uint32_t kExec = 4;
}  // namespace prot

// One service call as its handler sees it.
struct TrapCall {
  Machine& machine;
  std::string_view name;
  std::vector<std::uint64_t> args;  // read by the ABI, zero-extended
  std::uint64_t returnAddress = 0;  // where the guest called from
  std::string detail;               // decoded arguments for the log; set by the handler

  // Work that runs once the call has been logged with its result and before
  // the guest resumes, e.g. notifications dispatched when a service lowers
  // the TPL on its way out. May call into the guest.
  void after(std::function<void()> work) { afterWork.push_back(std::move(work)); }
  std::vector<std::function<void()>> afterWork;
};

// Returns the value for RAX/EAX (0 for a VOID service).
using TrapHandler = std::function<std::uint64_t(TrapCall&)>;

struct PoolBuffer {
  std::uint64_t address = 0;
  std::uint64_t size = 0;
  std::uint32_t memoryType = 0;
  std::string owner;
};

class Machine {
 public:
  // `bus` may be null for a machine without devices. Its windows are mapped
  // and hooked before the first guest instruction runs; devices added to the
  // bus after that are not seen.
  Machine(Mode mode, EventLog& log, Bus* bus = nullptr);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Mode mode() const;
  bool is64() const { return mode() == Mode::X64; }
  unsigned pointerSize() const { return is64() ? 8 : 4; }
  EventLog& log();
  Bus* bus() const;

  // ---- Memory map -------------------------------------------------------
  // Maps zero-filled pages; std::invalid_argument on overlap or misalignment.
  void mapRegion(std::uint64_t base, std::uint64_t size, std::uint32_t protection, std::string name);
  // Places a loaded image: its bytes at loadAddress, page permissions from
  // its sections (a page shared by sections gets the union), and its symbols
  // for fault reports and ownerOf().
  void mapImage(const LoadedImage& image);
  // Name of the image that holds `address` (file stem), or "" when none does.
  std::string ownerOf(std::uint64_t address) const;
  // "Image!Symbol+0x12" for an address in an image, else the hex address.
  std::string describe(std::uint64_t address) const;
  // The instruction at `address` as a fault report shows it ("add esp, 8"),
  // by the machine's own disassembler.
  std::string instructionAt(std::uint64_t address);
  // Zero-filled host-owned memory in the tables region (read/write, no exec).
  std::uint64_t allocateTable(std::uint64_t size, std::uint64_t align = 16);
  bool isMapped(std::uint64_t address) const;
  bool isDeviceAddress(std::uint64_t address) const;
  // Maps and hooks the bus windows now (otherwise done before the first run).
  void mapDevices();

  // ---- Guest memory from the host ---------------------------------------
  // A piece inside a device window goes through the bus as one access
  // (Bus::readBytes / writeBytes, as a service copying device memory does);
  // RAM is read and written directly. Unmapped memory throws a GuestFault of
  // kind HostAccess.
  std::vector<std::uint8_t> read(std::uint64_t address, std::size_t size);
  void write(std::uint64_t address, std::span<const std::uint8_t> bytes);
  std::uint8_t read8(std::uint64_t address);
  std::uint16_t read16(std::uint64_t address);
  std::uint32_t read32(std::uint64_t address);
  std::uint64_t read64(std::uint64_t address);
  std::uint64_t readPointer(std::uint64_t address);  // 4 or 8 bytes by mode
  void write8(std::uint64_t address, std::uint8_t value);
  void write16(std::uint64_t address, std::uint16_t value);
  void write32(std::uint64_t address, std::uint32_t value);
  void write64(std::uint64_t address, std::uint64_t value);
  void writePointer(std::uint64_t address, std::uint64_t value);
  // NUL-terminated strings of at most maxChars characters.
  std::string readAscii(std::uint64_t address, std::size_t maxChars = 4096);
  std::u16string readUcs2(std::uint64_t address, std::size_t maxChars = 4096);

  // ---- Service traps ----------------------------------------------------
  // Returns the guest address of a stub; a guest call to it reads argCount
  // arguments by the ABI, runs `handler`, logs a ServiceCall, puts the result
  // in RAX/EAX and returns to the caller (who removes the arguments).
  std::uint64_t addTrap(std::string name, unsigned argCount, TrapHandler handler);
  // The ordinal-th call (1-based) of the service `name` returns `status`
  // without running its handler; ordinal 0 makes every call do so.
  void injectFault(std::string name, unsigned ordinal, std::uint64_t status);
  // The same, but the service runs first and only its status is replaced:
  // how a service reports a warning after doing its work.
  void injectStatus(std::string name, unsigned ordinal, std::uint64_t status);
  void clearFaults();
  // How many times the service `name` has been called (injected calls included).
  unsigned callCount(std::string_view name) const;
  // Name of the trap at `address`, or "" when there is none.
  std::string trapName(std::uint64_t address) const;

  // ---- Guest calls ------------------------------------------------------
  // Calls `function` with an ABI-correct frame and a sentinel return address;
  // returns RAX (x64) or EAX (IA-32). Works from inside a trap handler too
  // (the interrupted guest state is saved and restored around the call).
  // Throws GuestFault when the guest faults or overruns its budget.
  std::uint64_t call(std::uint64_t function, std::vector<std::uint64_t> args);
  // Instruction budget of each guest call (nested calls share their caller's).
  void setInstructionBudget(std::uint64_t instructions);
  std::uint64_t instructionBudget() const;
  // Guest instructions executed so far, counted per translated block.
  std::uint64_t instructionCount() const;
  // 0 when no guest code is running.
  unsigned callDepth() const;
  // `observer` sees every block the guest runs from now on, until removed;
  // it must outlive that.
  void addBlockObserver(BlockObserver& observer);
  void removeBlockObserver(BlockObserver& observer);

  // ---- Processor state --------------------------------------------------
  void setIdtBase(std::uint64_t base, std::uint16_t limit = 0x7FF);
  std::uint64_t idtBase() const;

  // ---- Pool ---------------------------------------------------------------
  // A buffer whose last byte touches an unmapped guard page; 0 when the pool
  // region is exhausted. Buffer addresses are not aligned beyond the size.
  std::uint64_t allocatePool(std::uint64_t size, std::uint32_t memoryType, std::string owner);
  // Releases a buffer and unmaps it. A pointer never handed out, or freed
  // already, is recorded as an error and the call returns false.
  bool freePool(std::uint64_t address);
  std::optional<PoolBuffer> poolBuffer(std::uint64_t address) const;
  std::vector<PoolBuffer> outstandingPool() const;
  std::map<std::string, std::vector<PoolBuffer>> outstandingPoolByOwner() const;

  // ---- Rule breaks the emulator caught ------------------------------------
  void reportError(std::string message);
  const std::vector<std::string>& errors() const;

 private:
  // The debugger's view of the machine (machine_debug.hpp).
  friend class MachineDebug;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu
