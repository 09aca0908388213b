// SetupStringProtocol as the platform provides it: ReplaceSetupString at
// offset 8 over a store of Setup strings, every call recorded.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/cpu/machine.hpp"
#include "emu/platform/platform_interfaces.hpp"

namespace emu {

// A string of the platform's store, as a board file gives it.
struct SetupString {
  std::string name = "Setup";
  std::uint16_t id = 0;
  std::string text;
  friend bool operator==(const SetupString&, const SetupString&) = default;
};

struct SetupStringReplacement {
  std::string name;      // the first argument, e.g. "Setup"
  std::uint64_t id = 0;  // the whole second argument register
  std::string text;
  std::optional<std::string> previous;  // the store's text it replaced; none when the store had none
};

class SetupStringProtocol : public InterfaceModel {
 public:
  static constexpr PlatformInterface kInterface = PlatformInterface::SetupStringProtocol;
  static constexpr unsigned kReplaceOffset = 8;
  static constexpr unsigned kSize = 16;

  explicit SetupStringProtocol(Machine& machine);
  std::uint64_t address() const override { return address_; }

  // A string of the platform's store before any replacement (the board
  // file's platform.setup_string); a replacement reports the text it takes
  // the place of.
  void set(const std::string& name, std::uint16_t id, std::string text) { strings_[{name, id}] = std::move(text); }
  const std::vector<SetupStringReplacement>& replacements() const { return replacements_; }

 private:
  std::uint64_t address_ = 0;
  std::map<std::pair<std::string, std::uint16_t>, std::string> strings_;
  std::vector<SetupStringReplacement> replacements_;
};

}  // namespace emu
