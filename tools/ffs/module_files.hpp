// The firmware files of this board's modules: BoardPei as a PEIM file,
// BoardDxe as a DRIVER file, each with user-interface and version sections,
// and the binary INF description of each module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "guid.hpp"
#include "pecoff/pecoff.hpp"
#include "section.hpp"

namespace fwfs {

enum class ModuleKind { Peim, Driver };

struct ModuleInfo {
  std::string name;  // base name, user-interface name
  Guid file;         // file name in a volume
  ModuleKind kind;
};

// The board's own modules by name (BoardPei, BoardDxe); nullopt for others.
std::optional<ModuleInfo> boardModule(std::string_view name);

inline constexpr const char* kModuleVersion = "1.0";

// The dependency expression of a PEIM that relies on no PPI being present:
// TRUE, END.
Buffer alwaysTrueDepex();

// The alignment a TE image's sections keep relative to its image base: the
// largest power of two (up to a page) dividing every section address.
std::size_t teSectionAlignment(const pecoff::Image& te);

// A PEIM file: PEI dependency section, TE section, user-interface section,
// version section. When the TE image's base must be aligned beyond the
// 4 bytes a section start gets, a raw section pads in front of the TE
// section and the file's data alignment attribute asks for enough that the
// image base keeps its alignment wherever the file is placed. The file
// carries a data checksum. Throws Error when `te` is not a TE image.
Buffer makePeimFile(const ModuleInfo& module, Bytes te, Bytes depex);
// A DRIVER file: PE32 section, user-interface section, version section; no
// dependency section (such a driver waits for all architectural protocols).
// Throws Error when `pe32` is not a PE32 or PE32+ image.
Buffer makeDriverFile(const ModuleInfo& module, Bytes pe32);

// The EDK2 binary-module INF text for a module whose images lie beside it:
// <name>.te and <name>.depex (PEIM, IA32) or <name>.efi (driver, X64).
std::string makeBinaryInf(const ModuleInfo& module);

}  // namespace fwfs
