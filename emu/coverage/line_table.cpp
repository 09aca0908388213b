/*
 * Reads a PE/COFF file through LLVM and turns its DWARF data into line ranges and function
 * entries, with the sections beside them, all as RVAs. The headers come first, because the address
 * check needs the image base and size. Each compile unit then adds its ranges and functions, which
 * refer to source files by index.
 */
#include "emu/coverage/line_table.hpp"

#include <map>
#include <stdexcept>

#include <fmt/format.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/Object/COFF.h>
#include <llvm/Object/ObjectFile.h>

namespace emu::coverage {

namespace {

using FileKind = llvm::DILineInfoSpecifier::FileLineInfoKind;

// Gives each distinct path one index into the vector it was built on. That vector must outlive it,
// and nothing else may add to it meanwhile, or the indexes would no longer fit.
class FileIndex {
 public:
  explicit FileIndex(std::vector<std::string>& files) : files_(files) {}
  std::size_t of(const std::string& path) {
    const std::string normal = std::filesystem::path(path).lexically_normal().string();
    // The size before the push is the index the new path is about to get.
    auto [it, added] = index_.try_emplace(normal, files_.size());
    if (added) files_.push_back(normal);
    return it->second;
  }

 private:
  std::vector<std::string>& files_;
  std::map<std::string, std::size_t> index_;
};

}  // namespace

// Only the last extension is swapped: BoardPei.efi becomes BoardPei.debug in the same directory.
std::filesystem::path companionOf(const std::filesystem::path& image) {
  std::filesystem::path out = image;
  return out.replace_extension(".debug");
}

LineTable readLineTable(const std::filesystem::path& path) {
  auto binary = llvm::object::ObjectFile::createObjectFile(path.string());
  if (!binary) throw std::runtime_error(fmt::format("{}: {}", path.string(), llvm::toString(binary.takeError())));
  const auto* coff = llvm::dyn_cast<llvm::object::COFFObjectFile>(binary->getBinary());
  // A plain COFF object file has neither header, and so no image base to count RVAs from.
  if (coff == nullptr || (coff->getPE32Header() == nullptr && coff->getPE32PlusHeader() == nullptr))
    throw std::runtime_error(fmt::format("{}: not a PE/COFF image", path.string()));
  const std::uint64_t imageBase = coff->getImageBase();

  LineTable out;
  out.imageSize =
      coff->getPE32PlusHeader() ? coff->getPE32PlusHeader()->SizeOfImage : coff->getPE32Header()->SizeOfImage;
  for (const llvm::object::SectionRef& section : coff->sections()) {
    llvm::Expected<llvm::StringRef> name = section.getName();
    if (!name) throw std::runtime_error(fmt::format("{}: {}", path.string(), llvm::toString(name.takeError())));
    // Section addresses include the image base; the test keeps the subtraction from wrapping.
    if (section.getAddress() >= imageBase)
      out.sections.push_back({name->str(), section.getAddress() - imageBase, section.getSize()});
  }
  FileIndex files(out.files);
  std::unique_ptr<llvm::DWARFContext> dwarf = llvm::DWARFContext::create(*coff);
  // An address below the image base or past its end is not code of this
  // image (the linker leaves discarded functions at address 0).
  auto rva = [&](std::uint64_t address, std::uint64_t& r) {
    // The lower bound is tested first, since the subtraction would wrap for a smaller address.
    if (address < imageBase || address - imageBase >= out.imageSize) return false;
    r = address - imageBase;
    return true;
  };
  for (const auto& unit : dwarf->compile_units()) {
    const llvm::DWARFDebugLine::LineTable* table = dwarf->getLineTableForUnit(unit.get());
    if (table == nullptr) continue;
    const char* compDir = unit->getCompilationDir();
    for (const llvm::DWARFDebugLine::Sequence& sequence : table->Sequences) {
      // The last row of a sequence only marks where it ends.
      for (std::uint64_t i = sequence.FirstRowIndex; i + 1 < sequence.LastRowIndex; ++i) {
        const llvm::DWARFDebugLine::Row& row = table->Rows[i];
        const llvm::DWARFDebugLine::Row& next = table->Rows[i + 1];
        std::uint64_t begin = 0, end = 0;
        if (row.Line == 0 || next.Address.Address <= row.Address.Address || !rva(row.Address.Address, begin)) continue;
        end = begin + (next.Address.Address - row.Address.Address);
        std::string name;
        if (!table->getFileNameByIndex(row.File, compDir ? compDir : "", FileKind::AbsoluteFilePath, name)) continue;
        out.ranges.push_back({begin, end, files.of(name), row.Line});
      }
    }
    for (const llvm::DWARFDebugInfoEntry& entry : unit->dies()) {
      const llvm::DWARFDie die(unit.get(), &entry);
      std::uint64_t low = 0, high = 0, section = 0, entryRva = 0;
      // Subprograms without code of their own, such as mere declarations, have no address pair and
      // drop out here.
      if (!die.isSubprogramDIE() || !die.getLowAndHighPC(low, high, section) || !rva(low, entryRva)) continue;
      const char* linkage = die.getName(llvm::DINameKind::LinkageName);
      const char* shortName = die.getName(llvm::DINameKind::ShortName);
      const std::string file = die.getDeclFile(FileKind::AbsoluteFilePath);
      if (file.empty() || (linkage == nullptr && shortName == nullptr)) continue;
      // The demangled linkage name carries parameter types, which keeps C++ overloads apart;
      // functions without one, as in C, use the short name.
      std::string name = linkage != nullptr ? llvm::demangle(linkage) : shortName;
      out.functions.push_back({std::move(name), files.of(file), static_cast<unsigned>(die.getDeclLine()), entryRva});
    }
  }
  // Functions alone do not suffice: without ranges no line could be counted.
  if (out.ranges.empty()) throw std::runtime_error(fmt::format("{}: no DWARF line table", path.string()));
  return out;
}

}  // namespace emu::coverage
