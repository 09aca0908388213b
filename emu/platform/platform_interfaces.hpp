// The platform interfaces a board installs in the DXE phase, in one table:
// the name board files and reports use, the GUID of the board contract, the
// factory of the model that answers the guest, and the names of the model's
// traps (the names its calls carry in the log). Adding an interface is its
// model, one enumerator and one row here.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emu/uefi/guid.hpp"

namespace emu {

class Machine;
class SmbiosTable;
struct SetupString;

enum class PlatformInterface { PortLocatorProtocol, SmbiosEditProtocol, SetupStringProtocol, FixupTriggerProtocol };

// Trap names of the platform's interfaces, "Interface.Member".
namespace trap {
inline constexpr std::string_view kLocatePort = "PortLocatorProtocol.LocatePort";
inline constexpr std::string_view kReadRecordByIndex = "SmbiosEditProtocol.ReadRecordByIndex";
inline constexpr std::string_view kReadRecordByType = "SmbiosEditProtocol.ReadRecordByType";
inline constexpr std::string_view kWriteRecord = "SmbiosEditProtocol.WriteRecord";
inline constexpr std::string_view kDeleteRecord = "SmbiosEditProtocol.DeleteRecord";
inline constexpr std::string_view kReplaceSetupString = "SetupStringProtocol.ReplaceSetupString";
// BoardSettingsPpi is PEI's, installed by the PEI phase rather than a board
// step, so it has no row below.
inline constexpr std::string_view kSetBoardSetting = "BoardSettingsPpi.SetBoardSetting";
}  // namespace trap

// The guest-visible table of one interface, owned by the DXE phase.
class InterfaceModel {
 public:
  virtual ~InterfaceModel() = default;
  virtual std::uint64_t address() const = 0;
};

// What a factory builds a model from: the guest machine and the board's
// data, in the models' own terms.
struct InterfaceInputs {
  Machine& machine;
  SmbiosTable& smbios;
  const std::vector<SetupString>& setupStrings;
  std::map<std::uint64_t, std::uint16_t> nicBridges;  // port selector -> bridge (bus << 8 | devfn)
};

struct PlatformInterfaceRow {
  PlatformInterface id;
  std::string_view name;
  Guid guid;
  std::unique_ptr<InterfaceModel> (*make)(InterfaceInputs& inputs);
  std::span<const std::string_view> traps;
};

// Every row, in enumerator order.
std::span<const PlatformInterfaceRow> platformInterfaces();
const PlatformInterfaceRow& platformInterface(PlatformInterface which);
std::optional<PlatformInterface> platformInterfaceNamed(std::string_view name);
// The interface whose trap this is ("SmbiosEditProtocol" of
// "SmbiosEditProtocol.WriteRecord"), or nullptr.
const PlatformInterfaceRow* platformInterfaceOfTrap(std::string_view trapName);

inline std::string_view platformInterfaceName(PlatformInterface which) { return platformInterface(which).name; }
inline Guid platformInterfaceGuid(PlatformInterface which) { return platformInterface(which).guid; }

}  // namespace emu
