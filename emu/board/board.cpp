/*
 * Turns the TOML description of an emulated board into a Board value, or throws a BoardError that
 * carries file, line and key. Parsing first has layBoardTable build one table with the folders of
 * its source files, then a Reader walks that table section by section and fills a single Board.
 * The chipset section comes before the gpio section, which asks the partly filled Board for its
 * default pad series. An absent section leaves the Board's initial values alone, and the first
 * fault ends the reading. Boot steps are fixed phrases, parsed by the same function for the
 * default list and for a list in the file.
 */
#include "emu/board/board.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <map>

#include <toml++/toml.h>

#include "emu/board/board_base.hpp"
#include "emu/board/default_board_text.hpp"
#include "emu/board/node_type_name.hpp"
#include "emu/board/quoting.hpp"
#include "emu/cpu/memory_map.hpp"

namespace emu {

// The base class is initialized before the members, so the lambda still sees file and key whole;
// the moves into the members come later. Reading a parameter after its move would give an
// unspecified text.
BoardError::BoardError(std::string file, std::size_t line, std::string key, std::string message)
    : std::runtime_error([&] {
        std::string s = escaped(file);
        if (line) s += ":" + std::to_string(line);
        s += ": ";
        if (!key.empty()) s += "key " + quote(key) + ": ";
        return s + message;
      }()),
      file_(std::move(file)),
      line_(line),
      key_(std::move(key)),
      message_(std::move(message)) {}

namespace {

// These phrases are the accepted syntax of platform.steps, so changing one invalidates board files
// that use it. Some messages in readPlatform repeat the load phrase literally and must be changed
// along with it.
constexpr std::string_view kLoadStep = "load BoardDxe";
constexpr std::string_view kCallStep = "call BoardHook.GetOnboardNicAddresses";
constexpr std::string_view kSignalStep = "signal ReadyToBoot";

// The install phrases come from the interface registry, so a row added there also shows up in the
// error message for an unknown step.
std::string vocabulary() {
  std::string s = "\"" + std::string(kLoadStep) + "\"";
  for (const PlatformInterfaceRow& row : platformInterfaces()) s += ", \"install " + std::string(row.name) + "\"";
  s += ", \"" + std::string(kCallStep) + "\", \"" + std::string(kSignalStep) + "\"";
  return s;
}

}  // namespace

// Matching is exact: case counts, and surrounding blanks are not trimmed. The line of the step is
// not known here; readPlatform fills it in afterwards.
std::optional<BootStep> parseBootStep(std::string_view text) {
  BootStep s;
  s.text = std::string(text);
  if (text == kLoadStep) {
    s.kind = BootStepKind::LoadBoardDxe;
    return s;
  }
  if (text == kCallStep) {
    s.kind = BootStepKind::CallGetOnboardNicAddresses;
    return s;
  }
  if (text == kSignalStep) {
    s.kind = BootStepKind::SignalReadyToBoot;
    return s;
  }
  constexpr std::string_view kInstall = "install ";
  // The prefix includes its one blank, so the rest is the bare interface name. A name the registry
  // does not know falls through to the empty result, like any other unknown text.
  if (text.starts_with(kInstall))
    if (auto which = platformInterfaceNamed(text.substr(kInstall.size()))) {
      s.kind = BootStepKind::Install;
      s.interface = *which;
      return s;
    }
  return std::nullopt;
}

std::vector<BootStep> defaultBootSteps() {
  std::vector<BootStep> out;
  // Every interface, in the registry's order, between loading and the calls.
  out.push_back(*parseBootStep(kLoadStep));
  // The dereference relies on platformInterfaceNamed finding each name that platformInterfaces
  // lists. A row it could not find would leave an empty optional here.
  for (const PlatformInterfaceRow& row : platformInterfaces())
    out.push_back(*parseBootStep("install " + std::string(row.name)));
  out.push_back(*parseBootStep(kCallStep));
  out.push_back(*parseBootStep(kSignalStep));
  return out;
}

// Only the presence of an install step counts, not its place in the list or whether it has run
// yet.
bool Board::installs(PlatformInterface i) const {
  return std::any_of(steps.begin(), steps.end(),
                     [&](const BootStep& s) { return s.kind == BootStepKind::Install && s.interface == i; });
}

// The pointer refers into nics and lasts only until that vector changes or the Board goes away.
// The first match is enough for a parsed board, since readNics rejects a repeated selector.
const NicDescription* Board::nicForSelector(std::uint32_t selector) const {
  for (const NicDescription& n : nics)
    if (n.selector == selector) return &n;
  return nullptr;
}

std::string_view defaultBoardText() { return kDefaultBoardText; }

namespace {

std::string hexString(std::int64_t v) {
  char buf[32];
  // The lowest 64-bit value has no positive counterpart, so the sign is removed in two steps: one
  // is added before negating and given back in unsigned arithmetic. For -16 that is 15, then 16,
  // printed as -0x10.
  if (v < 0)
    std::snprintf(buf, sizeof buf, "-0x%llX", static_cast<unsigned long long>(-(v + 1)) + 1);
  else
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
  return buf;
}

// Root keys have no prefix and stay bare. Deeper ones build up the path shown in errors: "nic"
// becomes "nic[0]" through indexed, then "nic[0].mac" here.
std::string join(const std::string& prefix, std::string_view key) {
  return prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
}
std::string indexed(const std::string& key, std::size_t i) { return key + "[" + std::to_string(i) + "]"; }

// The opt helpers report an absent key as null or empty, the req helpers throw for it, and a value
// of the wrong type throws in both. Results that are pointers refer into the parsed table, which
// must outlive them.
class Reader {
 public:
  // `folders`: every file of the board's chain -> where its relative paths start.
  Reader(std::string file, std::map<std::string, std::filesystem::path> folders)
      : file_(std::move(file)), folders_(std::move(folders)) {}

  Board read(const toml::table& root);

 private:
  // Where a node or key stands: the file of the chain that holds it.
  struct Where {
    std::string file;
    std::size_t line = 0;
  };
  // In a chain of files a node keeps the path of the file it came from. A region without a path is
  // attributed to the main file.
  Where at(const toml::source_region& r) const { return {r.path ? *r.path : file_, r.begin.line}; }
  Where at(const toml::node& n) const { return at(n.source()); }
  std::filesystem::path folderOf(const toml::node& n) const {
    auto it = folders_.find(at(n).file);
    // An unknown file gives an empty folder, and joining a relative path to that leaves the path
    // unchanged, so it is then resolved from the working directory.
    return it == folders_.end() ? std::filesystem::path() : it->second;
  }

  [[noreturn]] void fail(const Where& where, const std::string& key, const std::string& message) const {
    throw BoardError(where.file, where.line, key, message);
  }

  void checkKeys(const toml::table& t, const std::string& prefix,
                 std::initializer_list<std::string_view> allowed) const {
    // A table is iterated in key order, not in file order, so all keys are looked at and the
    // unknown one with the lowest line number is reported.
    const toml::key* bad = nullptr;
    for (auto&& [k, v] : t) {
      (void)v;
      if (std::find(allowed.begin(), allowed.end(), k.str()) != allowed.end()) continue;
      if (!bad || k.source().begin.line < bad->source().begin.line) bad = &k;
    }
    if (!bad) return;
    std::string known;
    for (std::string_view a : allowed) known += (known.empty() ? "" : ", ") + std::string(a);
    fail(at(bad->source()), join(prefix, bad->str()), "unknown key (known keys here: " + known + ")");
  }

  const toml::table* optTable(const toml::table& t, const std::string& prefix, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_table()) fail(at(*n), join(prefix, key), "expected a table, got " + nodeTypeName(*n));
    return n->as_table();
  }

  const toml::array* optArray(const toml::table& t, const std::string& prefix, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return nullptr;
    if (!n->is_array()) fail(at(*n), join(prefix, key), "expected an array, got " + nodeTypeName(*n));
    return n->as_array();
  }

  // An array of tables ([[x]]): each element must be a table.
  std::vector<const toml::table*> tables(const toml::table& t, const std::string& prefix, std::string_view key) const {
    // A missing key and an empty array both give an empty list, so callers loop without a separate
    // test. The order of the array is kept, which lets the loop index serve in error keys.
    std::vector<const toml::table*> out;
    const toml::array* a = optArray(t, prefix, key);
    if (!a) return out;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const toml::node& e = *a->get(i);
      if (!e.is_table()) fail(at(e), indexed(join(prefix, key), i), "expected a table, got " + nodeTypeName(e));
      out.push_back(e.as_table());
    }
    return out;
  }

  std::int64_t intValue(const toml::node& n, const std::string& key, std::int64_t min, std::int64_t max) const {
    const auto* v = n.as_integer();
    if (!v) fail(at(n), key, "expected an integer, got " + nodeTypeName(n));
    std::int64_t x = v->get();
    // Both bounds are inclusive. Callers pass the limits of their target type or tighter ones,
    // which is what keeps their narrowing casts from losing bits.
    if (x < min || x > max) {
      // The message follows the notation of the input: 0x1FFFF against a 16-bit limit is reported
      // with the range 0x0 to 0xFFFF, while 131071 gets decimal bounds.
      bool hex = (v->flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none;
      auto f = [&](std::int64_t y) { return hex ? hexString(y) : std::to_string(y); };
      fail(at(n), key, "value " + f(x) + " out of range (" + f(min) + " to " + f(max) + ")");
    }
    return x;
  }

  std::optional<std::int64_t> optInt(const toml::table& t, const std::string& prefix, std::string_view key,
                                     std::int64_t min, std::int64_t max) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    return intValue(*n, join(prefix, key), min, max);
  }

  std::int64_t reqInt(const toml::table& t, const std::string& prefix, std::string_view key, std::int64_t min,
                      std::int64_t max) const {
    auto v = optInt(t, prefix, key, min, max);
    // A missing key has no position of its own, so the error points at the table that should hold
    // it.
    if (!v) fail(at(t), join(prefix, key), "missing required key");
    return *v;
  }

  std::optional<bool> optBool(const toml::table& t, const std::string& prefix, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_boolean()) fail(at(*n), join(prefix, key), "expected a boolean, got " + nodeTypeName(*n));
    return n->as_boolean()->get();
  }

  std::optional<std::string> optString(const toml::table& t, const std::string& prefix, std::string_view key) const {
    const toml::node* n = t.get(key);
    if (!n) return std::nullopt;
    if (!n->is_string()) fail(at(*n), join(prefix, key), "expected a string, got " + nodeTypeName(*n));
    return n->as_string()->get();
  }

  std::string reqString(const toml::table& t, const std::string& prefix, std::string_view key) const {
    auto v = optString(t, prefix, key);
    if (!v) fail(at(t), join(prefix, key), "missing required key");
    return *v;
  }

  // An array of exactly `count` integers in [min, max].
  std::vector<std::int64_t> intArray(const toml::table& t, const std::string& prefix, std::string_view key,
                                     std::size_t count, std::int64_t min, std::int64_t max) const {
    std::vector<std::int64_t> out;
    const toml::array* a = optArray(t, prefix, key);
    // An absent key skips the count check. A caller's loop over the result therefore covers either
    // all count entries or none, and in the latter case its defaults stay.
    if (!a) return out;
    std::string k = join(prefix, key);
    if (a->size() != count)
      fail(at(*a), k, "expected " + std::to_string(count) + " values, got " + std::to_string(a->size()));
    for (std::size_t i = 0; i < a->size(); ++i) out.push_back(intValue(*a->get(i), indexed(k, i), min, max));
    return out;
  }

  Bdf bdfValue(const toml::node& n, const std::string& key) const {
    if (n.is_integer()) return Bdf::fromCode(static_cast<std::uint16_t>(intValue(n, key, 0, 0xFFFF)));
    if (!n.is_string())
      fail(at(n), key, "expected a string \"BB:DD.F\" or a 16-bit PciAddress, got " + nodeTypeName(n));
    const std::string& s = n.as_string()->get();
    unsigned bus = 0, dev = 0, fn = 0;
    char c1 = 0, c2 = 0;
    int used = 0;
    // sscanf alone is too lenient: it skips blanks and accepts signs and a 0x prefix, so the
    // character test excludes those. The %n count is not part of the 5 conversions; comparing it
    // with the size rejects trailing text. "02:1F.3" gives bus 2, device 0x1F, function 3 and a
    // count of 7.
    bool ok = std::sscanf(s.c_str(), "%2x%c%2x%c%1x%n", &bus, &c1, &dev, &c2, &fn, &used) == 5 && c1 == ':' &&
              c2 == '.' && static_cast<std::size_t>(used) == s.size() && std::all_of(s.begin(), s.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
              });
    if (!ok) fail(at(n), key, quote(s) + " is not a PCI address \"BB:DD.F\" (hex bus, device and function)");
    // Two hex digits can reach 0xFF and one can reach 0xF, beyond the 5-bit device and 3-bit
    // function fields. The bus needs no test, since two digits fill its byte exactly.
    if (dev > 0x1F) fail(at(n), key, "device " + hexString(dev) + " out of range (0x0 to 0x1F)");
    if (fn > 7) fail(at(n), key, "function " + std::to_string(fn) + " out of range (0 to 7)");
    return Bdf{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(dev), static_cast<std::uint8_t>(fn)};
  }

  MacAddress macValue(const toml::node& n, const std::string& key) const {
    MacAddress mac{};
    if (const toml::array* a = n.as_array()) {
      if (a->size() != 6) fail(at(n), key, "expected 6 bytes, got " + std::to_string(a->size()));
      for (std::size_t i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(intValue(*a->get(i), indexed(key, i), 0, 255));
      return mac;
    }
    if (!n.is_string())
      fail(at(n), key, "expected a string \"XX:XX:XX:XX:XX:XX\" or an array of 6 bytes, got " + nodeTypeName(n));
    const std::string& s = n.as_string()->get();
    bool ok = s.size() == 17;
    // The loop tests ok first, so a text of the wrong length is never indexed.
    for (std::size_t i = 0; ok && i < 17; ++i) {
      // Positions 2, 5, 8, 11 and 14 hold separators. The first one sets the style for the rest:
      // after a dash all must be dashes, otherwise all must be colons, so a mixture is rejected.
      if (i % 3 == 2)
        ok = s[i] == (s[2] == '-' ? '-' : ':');
      else
        ok = std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
    }
    if (!ok) fail(at(n), key, quote(s) + " is not a MAC address \"XX:XX:XX:XX:XX:XX\"");
    // Byte i starts at character 3 * i, so the last one takes characters 15 and 16. The digits
    // were checked above, hence stoul cannot throw here.
    for (std::size_t i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(std::stoul(s.substr(i * 3, 2), nullptr, 16));
    return mac;
  }

  std::vector<std::uint8_t> bytesValue(const toml::node& n, const std::string& key) const {
    std::vector<std::uint8_t> out;
    if (const toml::array* a = n.as_array()) {
      for (std::size_t i = 0; i < a->size(); ++i)
        out.push_back(static_cast<std::uint8_t>(intValue(*a->get(i), indexed(key, i), 0, 255)));
      return out;
    }
    if (!n.is_string()) fail(at(n), key, "expected a hex string or an array of bytes, got " + nodeTypeName(n));
    std::string digits;
    for (char c : n.as_string()->get()) {
      // Blanks and line breaks are dropped wherever they stand, even inside a pair: "0 1 0A"
      // yields the bytes 01 and 0A. Parity is therefore tested on the collected digits, not on the
      // text.
      if (std::isspace(static_cast<unsigned char>(c))) continue;
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        fail(at(n), key, quote(std::string_view(&c, 1)) + " is not a hex digit");
      digits += c;
    }
    if (digits.size() % 2) fail(at(n), key, "odd number of hex digits (" + std::to_string(digits.size()) + ")");
    for (std::size_t i = 0; i < digits.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
  }

  void readChipset(const toml::table& root, Board& b) const;
  void readRiser(const toml::table& root, Board& b) const;
  void readGpio(const toml::table& root, Board& b) const;
  void readNics(const toml::table& root, Board& b) const;
  void readSmbios(const toml::table& root, Board& b) const;
  void readPei(const toml::table& root, Board& b) const;
  void readPlatform(const toml::table& root, Board& b) const;

  std::string file_;
  std::map<std::string, std::filesystem::path> folders_;
};

Board Reader::read(const toml::table& root) {
  checkKeys(root, "", {"name", "chipset", "riser", "gpio", "nic", "smbios", "pei", "platform"});
  Board b;
  b.file = file_;
  // Without a name the board is called after its file, less folder and extension: "boards/a.toml"
  // becomes "a".
  b.name = optString(root, "", "name").value_or(std::filesystem::path(file_).stem().string());
  readChipset(root, b);
  readRiser(root, b);
  readGpio(root, b);
  readNics(root, b);
  readSmbios(root, b);
  readPei(root, b);
  readPlatform(root, b);
  return b;
}

void Reader::readChipset(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "chipset");
  if (!t) return;
  checkKeys(*t, "chipset", {"device_id"});
  if (auto v = optInt(*t, "chipset", "device_id", 0, 0xFFFF)) b.chipsetDeviceId = static_cast<std::uint16_t>(*v);
}

void Reader::readRiser(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "riser");
  if (!t) return;
  checkKeys(*t, "riser", {"levels", "owners"});
  auto levels = intArray(*t, "riser", "levels", kRiserPadCount, 0, 1);
  for (std::size_t i = 0; i < levels.size(); ++i) b.riserPads[i].level = static_cast<std::uint8_t>(levels[i]);
  // The limit is that of the 4-bit ownership field. ReadPadOwner in the driver keeps only the low
  // two bits, so an owner of 4 counts as 0 there and the pad stays readable.
  auto owners = intArray(*t, "riser", "owners", kRiserPadCount, 0, 15);
  for (std::size_t i = 0; i < owners.size(); ++i) b.riserPads[i].owner = static_cast<std::uint8_t>(owners[i]);
}

void Reader::readGpio(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "gpio");
  if (!t) return;
  checkKeys(*t, "gpio", {"dw0_default", "pad", "register"});
  // TOML integers are signed 64-bit values, so the full unsigned 32-bit range fits without turning
  // negative.
  if (auto v = optInt(*t, "gpio", "dw0_default", 0, 0xFFFFFFFF)) b.padDw0Default = static_cast<std::uint32_t>(*v);
  auto pads = tables(*t, "gpio", "pad");
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const toml::table& p = *pads[i];
    std::string k = indexed("gpio.pad", i);
    checkKeys(p, k, {"series", "group", "pad", "owner", "level", "dw0"});
    PadSetting s;
    // A pad without a series belongs to the board's own. The series must be settled before group
    // and pad are read, because it selects the layout table that bounds them both.
    s.series = b.series();
    if (auto ser = optString(p, k, "series")) {
      if (*ser == "H")
        s.series = PadSeries::H;
      else if (*ser == "LP")
        s.series = PadSeries::LP;
      else
        fail(at(*p.get("series")), join(k, "series"), quote(*ser) + " is not a chipset series (\"H\" or \"LP\")");
    }
    auto table = padGroupLayouts(s.series);
    std::string name(padSeriesName(s.series));
    s.group = static_cast<unsigned>(reqInt(p, k, "group", 0, 255));
    // This test has to precede the pad check, which indexes the table with the group.
    if (s.group >= table.size())
      fail(at(*p.get("group")), join(k, "group"),
           "group " + std::to_string(s.group) + " out of range (the " + name + "-series table has groups 0 to " +
               std::to_string(table.size() - 1) + ")");
    s.pad = static_cast<unsigned>(reqInt(p, k, "pad", 0, 0xFFFF));
    if (s.pad >= table[s.group].padCount)
      fail(at(*p.get("pad")), join(k, "pad"),
           "pad " + std::to_string(s.pad) + " out of range (" + name + "-series group " + std::to_string(s.group) +
               " has pads 0 to " + std::to_string(table[s.group].padCount - 1) + ")");
    if (auto v = optInt(p, k, "owner", 0, 15)) s.owner = static_cast<std::uint8_t>(*v);
    if (auto v = optInt(p, k, "level", 0, 1)) s.level = static_cast<std::uint8_t>(*v);
    if (auto v = optInt(p, k, "dw0", 0, 0xFFFFFFFF)) s.dw0 = static_cast<std::uint32_t>(*v);
    // A second entry for the same pad is not rejected; both are kept in the order of the file.
    b.pads.push_back(s);
  }
  auto regs = tables(*t, "gpio", "register");
  for (std::size_t i = 0; i < regs.size(); ++i) {
    const toml::table& r = *regs[i];
    std::string k = indexed("gpio.register", i);
    checkKeys(r, k, {"port", "offset", "value"});
    GpioRegisterSetting s;
    s.port = static_cast<std::uint8_t>(reqInt(r, k, "port", 0, 0xFF));
    s.offset = static_cast<std::uint16_t>(reqInt(r, k, "offset", 0, 0xFFFF));
    // The driver reads pad registers as whole 32-bit words, so an offset names the start of one:
    // 0x1A4 is accepted, 0x1A6 is not.
    if (s.offset % 4)
      fail(at(*r.get("offset")), join(k, "offset"), "offset " + hexString(s.offset) + " is not a multiple of 4");
    s.value = static_cast<std::uint32_t>(reqInt(r, k, "value", 0, 0xFFFFFFFF));
    b.gpioRegisters.push_back(s);
  }
}

void Reader::readNics(const toml::table& root, Board& b) const {
  auto nics = tables(root, "", "nic");
  std::map<std::uint16_t, std::string> taken;  // function locations in use -> what
  // The bridge's location is reserved beforehand, because the driver reads the chipset's device ID
  // there and no NIC or NIC bridge may replace it.
  taken[kLpcBridgeBdf.code()] = "the LPC/eSPI bridge";
  for (std::size_t i = 0; i < nics.size(); ++i) {
    const toml::table& t = *nics[i];
    std::string k = indexed("nic", i);
    checkKeys(t, k,
              {"selector", "bridge", "secondary_bus", "subordinate_bus", "bus", "present", "vendor_id", "device_id",
               "bar0", "mac", "command"});
    NicDescription n;
    n.selector = static_cast<std::uint32_t>(reqInt(t, k, "selector", 0, 0xFFFFFFFF));
    // Selectors must be unique, since nicForSelector returns the first match and a second NIC with
    // the same selector could never be found.
    for (std::size_t j = 0; j < b.nics.size(); ++j)
      if (b.nics[j].selector == n.selector)
        fail(at(*t.get("selector")), join(k, "selector"),
             "selector " + hexString(n.selector) + " already used by nic[" + std::to_string(j) + "]");
    const toml::node* bridge = t.get("bridge");
    if (!bridge) fail(at(t), join(k, "bridge"), "missing required key");
    n.bridge = bdfValue(*bridge, join(k, "bridge"));
    if (auto it = taken.find(n.bridge.code()); it != taken.end())
      fail(at(*bridge), join(k, "bridge"), n.bridge.str() + " is already taken by " + it->second);
    // The bridge is claimed even when its controller is marked as not present.
    taken[n.bridge.code()] = "the bridge of " + k;
    n.secondaryBus = static_cast<std::uint8_t>(reqInt(t, k, "secondary_bus", 0, 255));
    n.subordinateBus = static_cast<std::uint8_t>(reqInt(t, k, "subordinate_bus", 0, 255));
    // The driver takes the bus to search from the bridge's subordinate bus register, so the
    // default puts the controller where it looks. A different explicit bus places it elsewhere.
    n.bus = static_cast<std::uint8_t>(optInt(t, k, "bus", 0, 255).value_or(n.subordinateBus));
    n.present = optBool(t, k, "present").value_or(true);
    if (auto v = optInt(t, k, "vendor_id", 0, 0xFFFF)) n.vendorId = static_cast<std::uint16_t>(*v);
    if (auto v = optInt(t, k, "device_id", 0, 0xFFFF)) n.deviceId = static_cast<std::uint16_t>(*v);
    if (auto v = optInt(t, k, "command", 0, 0xFFFF)) n.command = static_cast<std::uint16_t>(*v);
    // Only a present controller needs a MAC address, and likewise a bar0 below. Values given for
    // an absent one are still checked.
    if (const toml::node* mac = t.get("mac"))
      n.mac = macValue(*mac, join(k, "mac"));
    else if (n.present)
      fail(at(t), join(k, "mac"), "missing required key");
    if (auto v = optInt(t, k, "bar0", 0, 0xFFFFFFFF)) {
      n.bar0 = static_cast<std::uint32_t>(*v);
      Where line = at(*t.get("bar0"));
      // The low four bits of a BAR are flags, and the driver masks them as well: 0xF7E0000C has
      // the base 0xF7E00000. The arithmetic is 64-bit so that a window ending at 4 GiB does not
      // wrap to 0.
      std::uint64_t base = n.bar0 & ~std::uint64_t{0xF};
      if (base % kI210WindowSize)
        fail(line, join(k, "bar0"), "base " + hexString(static_cast<std::int64_t>(base)) + " is not 128 KiB aligned");
      if (base < memory_map::kPoolEnd)
        fail(line, join(k, "bar0"),
             "base " + hexString(static_cast<std::int64_t>(base)) + " lies in guest memory (below " +
                 hexString(static_cast<std::int64_t>(memory_map::kPoolEnd)) + ")");
      // The ranges are half-open, so windows that merely touch do not overlap: with 128 KiB
      // windows, 0xF0000000 and 0xF0020000 can stand side by side.
      auto overlaps = [&](std::uint64_t wb, std::uint64_t ws) { return base < wb + ws && wb < base + kI210WindowSize; };
      if (overlaps(kEcamBase, kEcamSize)) fail(line, join(k, "bar0"), "window overlaps the configuration space (ECAM)");
      if (overlaps(kSidebandBase, kSidebandSize))
        fail(line, join(k, "bar0"), "window overlaps the private register window");
      // The current NIC is not in the list yet, so it is compared with earlier ones only, and each
      // pair is tested once. Earlier controllers that are not present do not occupy their window.
      for (std::size_t j = 0; j < b.nics.size(); ++j)
        if (b.nics[j].present && overlaps(b.nics[j].bar0 & ~std::uint64_t{0xF}, kI210WindowSize))
          fail(line, join(k, "bar0"), "window overlaps that of nic[" + std::to_string(j) + "]");
    } else if (n.present) {
      fail(at(t), join(k, "bar0"), "missing required key");
    }
    if (n.present) {
      // The error points at the key that decided the location: bus if it was given, otherwise
      // subordinate_bus, which is required and thus exists.
      Where line = t.get("bus") ? at(*t.get("bus")) : at(*t.get("subordinate_bus"));
      std::string key = join(k, t.get("bus") ? "bus" : "subordinate_bus");
      if (auto it = taken.find(n.location().code()); it != taken.end())
        fail(line, key, "the controller's location " + n.location().str() + " is already taken by " + it->second);
      taken[n.location().code()] = "the controller of " + k;
    }
    b.nics.push_back(n);
  }
}

void Reader::readSmbios(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "smbios");
  if (!t) return;
  checkKeys(*t, "smbios", {"dump", "record"});
  auto records = tables(*t, "smbios", "record");
  if (auto dump = optString(*t, "smbios", "dump")) {
    Where line = at(*t->get("dump"));
    // An empty record array does not count as records and may stand beside a dump.
    if (!records.empty())
      fail(at(*t->get("record")), "smbios.record", "give either 'smbios.dump' or records, not both");
    std::filesystem::path p(*dump);
    // A relative path starts at the folder of the file that holds the dump key, which in a chain
    // need not be the main file.
    if (p.is_relative()) p = folderOf(*t->get("dump")) / p;
    try {
      b.smbios = SmbiosTable::load(p);
    } catch (const SmbiosError& e) {
      fail(line, "smbios.dump", escaped(e.what()));
    }
    b.smbiosDump = p;
    return;
  }
  // Handles must be unique because the driver rewrites and deletes records by handle. The map
  // keeps the index of the first user for the message.
  std::map<std::uint16_t, std::size_t> handles;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const toml::table& r = *records[i];
    std::string k = indexed("smbios.record", i);
    checkKeys(r, k, {"type", "handle", "data", "strings"});
    auto type = static_cast<std::uint8_t>(reqInt(r, k, "type", 0, 255));
    auto handle = static_cast<std::uint16_t>(reqInt(r, k, "handle", 0, 0xFFFF));
    if (auto it = handles.find(handle); it != handles.end())
      fail(at(*r.get("handle")), join(k, "handle"),
           "handle " + hexString(handle) + " already used by smbios.record[" + std::to_string(it->second) + "]");
    handles[handle] = i;
    std::vector<std::uint8_t> data;
    if (const toml::node* d = r.get("data")) {
      data = bytesValue(*d, join(k, "data"));
      // The record's length is a single byte and includes the 4-byte header, so 251 data bytes are
      // accepted and 252 are not.
      if (data.size() + 4 > 255)
        fail(at(*d), join(k, "data"),
             std::to_string(data.size()) + " bytes: the formatted area (4 + data) is at most 255 bytes");
    }
    std::vector<std::string> strings;
    if (const toml::array* a = optArray(r, k, "strings")) {
      // A record refers to its strings by a one-byte number starting at 1, with 0 meaning none, so
      // a 256th string could not be addressed.
      if (a->size() > 255) fail(at(*a), join(k, "strings"), "more than 255 strings");
      for (std::size_t j = 0; j < a->size(); ++j) {
        const toml::node& e = *a->get(j);
        std::string ek = indexed(join(k, "strings"), j);
        if (!e.is_string()) fail(at(e), ek, "expected a string, got " + nodeTypeName(e));
        const std::string& s = e.as_string()->get();
        if (s.empty()) fail(at(e), ek, "empty string (an SMBIOS string set cannot hold one)");
        // A NUL ends a string in the table, so one inside the text would split it and shift the
        // numbers of the strings after it.
        if (s.find('\0') != std::string::npos) fail(at(e), ek, "string holds a NUL byte");
        strings.push_back(s);
      }
    }
    try {
      b.smbios.append(type, handle, data, strings);
    } catch (const SmbiosError& e) {
      fail(at(r), k, escaped(e.what()));
    }
  }
}

void Reader::readPei(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "pei");
  if (!t) return;
  checkKeys(*t, "pei", {"settings_ppi"});
  if (auto v = optBool(*t, "pei", "settings_ppi")) b.settingsPpi = *v;
}

void Reader::readPlatform(const toml::table& root, Board& b) const {
  const toml::table* t = optTable(root, "", "platform");
  if (!t) return;
  checkKeys(*t, "platform", {"steps", "setup_string"});
  if (const toml::array* a = optArray(*t, "platform", "steps")) {
    // A list in the file replaces the initial steps as a whole; nothing is merged.
    b.steps.clear();
    std::size_t loads = 0;
    for (std::size_t i = 0; i < a->size(); ++i) {
      const toml::node& e = *a->get(i);
      std::string k = indexed("platform.steps", i);
      if (!e.is_string()) fail(at(e), k, "expected a string, got " + nodeTypeName(e));
      auto step = parseBootStep(e.as_string()->get());
      if (!step) fail(at(e), k, "unknown step " + quote(e.as_string()->get()) + " (steps: " + vocabulary() + ")");
      step->line = at(e).line;
      // The counter is raised only for load steps, because the kind is tested first: the first one
      // makes it 1 and passes, the second makes it 2 and fails.
      if (step->kind == BootStepKind::LoadBoardDxe && ++loads > 1)
        fail(at(e), k, "'load BoardDxe' appears more than once");
      // The count covers only the steps before this one, so the order in the file matters. Install
      // and signal steps are free to precede the load.
      if (step->kind == BootStepKind::CallGetOnboardNicAddresses && loads == 0)
        fail(at(e), k, quote(step->text) + " before 'load BoardDxe'");
      b.steps.push_back(*step);
    }
    // An empty list also ends here, since it holds no load step.
    if (loads == 0) fail(at(*a), "platform.steps", "no 'load BoardDxe' step");
  }
  auto strings = tables(*t, "platform", "setup_string");
  for (std::size_t i = 0; i < strings.size(); ++i) {
    const toml::table& s = *strings[i];
    std::string k = indexed("platform.setup_string", i);
    checkKeys(s, k, {"name", "id", "text"});
    SetupString ss;
    // The default is the same name the driver passes when it replaces its two option texts.
    ss.name = optString(s, k, "name").value_or("Setup");
    ss.id = static_cast<std::uint16_t>(reqInt(s, k, "id", 0, 0xFFFF));
    ss.text = reqString(s, k, "text");
    // A string is identified by name and id together, so the same id may occur again under another
    // name.
    for (std::size_t j = 0; j < b.setupStrings.size(); ++j)
      if (b.setupStrings[j].name == ss.name && b.setupStrings[j].id == ss.id)
        fail(at(*s.get("id")), join(k, "id"),
             "string " + hexString(ss.id) + " of " + quote(ss.name, '"') + " already given by platform.setup_string[" +
                 std::to_string(j) + "]");
    b.setupStrings.push_back(ss);
  }
}

}  // namespace

Board parseBoard(std::string_view text, const std::string& file, const std::filesystem::path& baseDir) {
  LayeredBoardTable layered = layBoardTable(text, file, baseDir);
  // Only the folders are moved out; the root table stays intact in layered and lives until read
  // returns. The Board holds copies, so nothing in it refers to the table afterwards.
  return Reader(file, std::move(layered.folders)).read(layered.root);
}

Board loadBoardFile(const std::filesystem::path& file) {
  // The file's own folder becomes the base directory handed to the layering step.
  return parseBoard(readBoardText(file), file.string(), file.parent_path());
}

// Parsed once: a fuzzer or a fault sweep starts every run from it.
Board defaultBoard() {
  // If parsing throws, the static stays uninitialized and the next call tries again. Callers
  // receive a copy, so changing their board does not affect later ones.
  static const Board parsed = parseBoard(defaultBoardText(), std::string(kDefaultBoardFile), {});
  return parsed;
}

}  // namespace emu
