#include "emu/model/smbios_dump_writer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace emu {

namespace {

// The SMBIOS 3.0 64-bit entry point: "_SM3_", checksum, its length (0x18),
// version 3.0.0, entry point revision 1, a reserved byte, the structure
// table's maximum size (32 bits) and its address (64 bits).
constexpr std::size_t kEntryPointLength = 0x18;
constexpr std::size_t kChecksumAt = 0x05;
constexpr std::size_t kMaximumSizeAt = 0x0C;
constexpr std::size_t kTableAddressAt = 0x10;

void putLittleEndian(SmbiosBytes& bytes, std::size_t at, std::uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

SmbiosBytes smbiosDumpFile(std::span<const std::uint8_t> table) {
  if (table.size() > std::numeric_limits<std::uint32_t>::max())
    throw SmbiosError(fmt::format("SMBIOS table of {} bytes: more than an entry point can describe", table.size()));
  SmbiosBytes file(kSmbiosDumpTableOffset, 0);
  const char anchor[] = "_SM3_";
  std::memcpy(file.data(), anchor, 5);
  file[0x06] = kEntryPointLength;
  file[0x07] = 3;  // SMBIOS 3.0.0: the layout of the board's records (type 17 of Length 0x28)
  file[0x08] = 0;
  file[0x09] = 0;
  file[0x0A] = 1;  // entry point revision
  putLittleEndian(file, kMaximumSizeAt, table.size(), 4);
  putLittleEndian(file, kTableAddressAt, kSmbiosDumpTableOffset, 8);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kEntryPointLength; ++i) sum = static_cast<std::uint8_t>(sum + file[i]);
  file[kChecksumAt] = static_cast<std::uint8_t>(0x100 - sum);
  file.insert(file.end(), table.begin(), table.end());
  return file;
}

void writeSmbiosDumpFile(const std::filesystem::path& path, std::span<const std::uint8_t> table) {
  const SmbiosBytes bytes = smbiosDumpFile(table);
  const auto cannotWrite = [&](int error) {
    return SmbiosError(fmt::format("{}: cannot write the SMBIOS table: {}", path.string(), std::strerror(error)));
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw cannotWrite(errno);
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size() && std::fflush(file.get()) == 0;
  int error = errno;
  if (std::fclose(file.release()) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    // A device or pipe stays; a regular file would hold a cut table.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    throw cannotWrite(error);
  }
}

}  // namespace emu
