/*
 * Ties each platform interface to its name, GUID, model factory and trap names in one constant
 * table, and answers lookups by enumerator, name or trap with a linear search of it. A factory
 * receives the shared inputs, builds a model that places its table in guest memory, and hands
 * ownership to the caller. The machine and the SMBIOS table are passed on by reference, so they
 * must outlive the models.
 */
#include "emu/platform/platform_interfaces.hpp"

#include <algorithm>
#include <stdexcept>

#include "board/layout.h"
#include "emu/platform/fixup_trigger_protocol.hpp"
#include "emu/platform/port_locator_protocol.hpp"
#include "emu/platform/setup_string_protocol.hpp"
#include "emu/platform/smbios_edit_protocol.hpp"

namespace emu {

namespace {

constexpr std::array<std::string_view, 1> kPortLocatorTraps = {trap::kLocatePort};
constexpr std::array<std::string_view, 4> kSmbiosEditTraps = {trap::kReadRecordByIndex, trap::kReadRecordByType,
                                                              trap::kWriteRecord, trap::kDeleteRecord};
constexpr std::array<std::string_view, 1> kSetupStringTraps = {trap::kReplaceSetupString};

std::unique_ptr<InterfaceModel> makePortLocator(InterfaceInputs& in) {
  // Moves the bridge map out of the inputs, so one InterfaceInputs can supply only one port
  // locator.
  return std::make_unique<PortLocatorProtocol>(in.machine, std::move(in.nicBridges));
}
std::unique_ptr<InterfaceModel> makeSmbiosEdit(InterfaceInputs& in) {
  return std::make_unique<SmbiosEditProtocol>(in.machine, in.smbios);
}
std::unique_ptr<InterfaceModel> makeSetupStrings(InterfaceInputs& in) {
  auto model = std::make_unique<SetupStringProtocol>(in.machine);
  // Seeds the store before the guest can call the model, so a first replacement can report the
  // board's text as previous. Of two entries with the same name and id, the later wins.
  for (const SetupString& s : in.setupStrings) model->set(s.name, s.id, s.text);
  return model;
}
std::unique_ptr<InterfaceModel> makeFixupTrigger(InterfaceInputs& in) {
  return std::make_unique<FixupTriggerProtocol>(in.machine);
}

// The trap spans only view the arrays above, which therefore need static storage. An empty span
// means that no trap name leads to that row.
const std::array<PlatformInterfaceRow, 4> kRows = {{
    {PlatformInterface::PortLocatorProtocol, "PortLocatorProtocol", Guid::from(board::kPortLocatorProtocolGuid),
     makePortLocator, kPortLocatorTraps},
    {PlatformInterface::SmbiosEditProtocol, "SmbiosEditProtocol", Guid::from(board::kSmbiosEditProtocolGuid),
     makeSmbiosEdit, kSmbiosEditTraps},
    {PlatformInterface::SetupStringProtocol, "SetupStringProtocol", Guid::from(board::kSetupStringProtocolGuid),
     makeSetupStrings, kSetupStringTraps},
    {PlatformInterface::FixupTriggerProtocol,
     "FixupTriggerProtocol",
     Guid::from(board::kFixupTriggerProtocolGuid),
     makeFixupTrigger,
     {}},
}};

}  // namespace

std::span<const PlatformInterfaceRow> platformInterfaces() { return kRows; }

const PlatformInterfaceRow& platformInterface(PlatformInterface which) {
  for (const PlatformInterfaceRow& row : kRows)
    if (row.id == which) return row;
  // Reached only when an enumerator was added without its row, hence a logic error; an unknown
  // name or trap is an ordinary result in the two lookups below.
  throw std::logic_error("platform interface without a row");
}

std::optional<PlatformInterface> platformInterfaceNamed(std::string_view name) {
  for (const PlatformInterfaceRow& row : kRows)
    if (row.name == name) return row.id;
  return std::nullopt;
}

const PlatformInterfaceRow* platformInterfaceOfTrap(std::string_view trapName) {
  for (const PlatformInterfaceRow& row : kRows)
    if (std::find(row.traps.begin(), row.traps.end(), trapName) != row.traps.end()) return &row;
  return nullptr;
}

}  // namespace emu
