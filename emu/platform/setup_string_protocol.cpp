/*
 * Serves the guest's string replacements from a store keyed by name and 16-bit id, which the host
 * may seed through set(). Each trap reads both strings from guest memory, swaps the stored text
 * and appends a record with the text it displaced.
 */
#include "emu/platform/setup_string_protocol.hpp"

#include <fmt/format.h>

#include "board/layout.h"
#include "emu/uefi/efi.hpp"

namespace emu {

static_assert(SetupStringProtocol::kReplaceOffset == board::kSetupStringReplaceOffset);

SetupStringProtocol::SetupStringProtocol(Machine& machine) {
  address_ = machine.allocateTable(kSize);
  machine.writePointer(
      address_ + kReplaceOffset,
      machine.addTrap(std::string(trap::kReplaceSetupString), 3, [this, &machine](TrapCall& call) {
        SetupStringReplacement r{machine.readAscii(call.args[0], 256), call.args[1],
                                 machine.readAscii(call.args[2], 4096), std::nullopt};
        call.detail = fmt::format("\"{}\" 0x{:X} \"{}\"", r.name, r.id, r.text);
        if (r.id > 0xFFFF)
          machine.reportError(fmt::format("ReplaceSetupString: string id 0x{:X} not zero-extended", r.id));
        // The key keeps the low 16 bits, so id 0x10005 is reported above and then handled as 5. A
        // missing key gets an empty entry here.
        std::string& stored = strings_[{r.name, static_cast<std::uint16_t>(r.id)}];
        // Must run before the assignment below overwrites the old text; empty text counts as no
        // previous.
        if (!stored.empty()) r.previous = stored;
        stored = r.text;
        replacements_.push_back(std::move(r));
        return efi::kSuccess;
      }));
}

}  // namespace emu
