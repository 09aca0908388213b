// Facts of the PI firmware file system used by the firmware file tool:
// file and section types, header layouts, attributes and the GUIDs that give
// volumes and files their meaning.
//
// Firmware volume header (little-endian): ZeroVector[16], FileSystemGuid[16],
// FvLength u64 @0x20, Signature "_FVH" @0x28, Attributes u32 @0x2C,
// HeaderLength u16 @0x30, Checksum u16 @0x32 (the 16-bit words of the header
// sum to 0), ExtHeaderOffset u16 @0x34, Reserved u8, Revision u8 @0x37, then
// the block map {NumBlocks u32, Length u32}... ended by {0, 0}.
//
// File header: Name[16], HeaderChecksum u8 @0x10, FileChecksum u8 @0x11,
// Type u8 @0x12, Attributes u8 @0x13, Size[3] @0x14, State u8 @0x17; with the
// large-file attribute, ExtendedSize u64 @0x18 and Size[3] zero. Files start
// 8-byte aligned from the start of the volume.
//
// Section header: Size[3], Type u8; a Size of 0xFFFFFF means an ExtendedSize
// u32 follows. Sections start 4-byte aligned from the start of the file data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guid.hpp"

namespace fwfs::pi {

// ---- volumes ---------------------------------------------------------------

inline constexpr std::size_t kVolumeHeaderFixedSize = 0x38;  // up to the block map
inline constexpr std::size_t kBlockMapEntrySize = 8;
inline constexpr std::uint32_t kVolumeSignature = 0x4856465F;  // "_FVH"
inline constexpr std::uint8_t kVolumeRevision = 2;
inline constexpr std::size_t kVolumeFileAlignment = 8;

// EFI_FVB2 attribute bits.
inline constexpr std::uint32_t kFvbErasePolarity = 0x00000800;
inline constexpr std::uint32_t kFvbAlignmentMask = 0x001F0000;  // log2 of the volume's alignment
inline constexpr unsigned kFvbAlignmentShift = 16;
// The read, write and lock capabilities and states, memory mapped, sticky
// write and erase polarity 1: a volume in memory-mapped flash.
inline constexpr std::uint32_t kFvbMappedFlash = 0x0000FEFF;

// Volumes holding FFS files.
inline constexpr Guid kFfs2FileSystem = parseGuid("8C8CE578-8A3D-4F1C-9935-896185C32DD3");
inline constexpr Guid kFfs3FileSystem = parseGuid("5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");

// ---- files -----------------------------------------------------------------

inline constexpr std::size_t kFileHeaderSize = 24;
inline constexpr std::size_t kFileHeader2Size = 32;
inline constexpr std::uint32_t kMaxFileSize = 0xFFFFFF;  // without the large-file header

inline constexpr std::uint8_t kFileTypeRaw = 0x01;
inline constexpr std::uint8_t kFileTypeFreeform = 0x02;
inline constexpr std::uint8_t kFileTypeSecurityCore = 0x03;
inline constexpr std::uint8_t kFileTypePeiCore = 0x04;
inline constexpr std::uint8_t kFileTypeDxeCore = 0x05;
inline constexpr std::uint8_t kFileTypePeim = 0x06;
inline constexpr std::uint8_t kFileTypeDriver = 0x07;
inline constexpr std::uint8_t kFileTypeCombinedPeimDriver = 0x08;
inline constexpr std::uint8_t kFileTypeApplication = 0x09;
inline constexpr std::uint8_t kFileTypeVolumeImage = 0x0B;
inline constexpr std::uint8_t kFileTypePad = 0xF0;

// File attributes.
inline constexpr std::uint8_t kAttribLargeFile = 0x01;
inline constexpr std::uint8_t kAttribDataAlignment2 = 0x02;  // alignments of 128 KiB and above
inline constexpr std::uint8_t kAttribFixed = 0x04;
inline constexpr std::uint8_t kAttribDataAlignmentMask = 0x38;
inline constexpr unsigned kAttribDataAlignmentShift = 3;
inline constexpr std::uint8_t kAttribChecksum = 0x40;

// The file checksum of a file without the checksum attribute.
inline constexpr std::uint8_t kFixedFileChecksum = 0xAA;

// File state bits, as set with erase polarity 0 (inverted with polarity 1).
inline constexpr std::uint8_t kStateHeaderConstruction = 0x01;
inline constexpr std::uint8_t kStateHeaderValid = 0x02;
inline constexpr std::uint8_t kStateDataValid = 0x04;
inline constexpr std::uint8_t kStateMarkedForUpdate = 0x08;
inline constexpr std::uint8_t kStateDeleted = 0x10;
inline constexpr std::uint8_t kStateHeaderInvalid = 0x20;
inline constexpr std::uint8_t kStateValidFile = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;

// The files that name the modules a phase dispatches first, in order.
inline constexpr Guid kPeiAprioriFile = parseGuid("1B45CC0A-156A-428A-AF62-49864DA0E6E6");
inline constexpr Guid kDxeAprioriFile = parseGuid("FC510EE7-FFDC-11D4-BD41-0080C73C8881");
// Pad files carry this name.
inline constexpr Guid kPadFileName = parseGuid("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");

// ---- sections --------------------------------------------------------------

inline constexpr std::size_t kSectionHeaderSize = 4;
inline constexpr std::size_t kSectionHeader2Size = 8;
inline constexpr std::uint32_t kSectionSizeExtended = 0xFFFFFF;
inline constexpr std::size_t kSectionAlignment = 4;

inline constexpr std::uint8_t kSectionCompression = 0x01;
inline constexpr std::uint8_t kSectionGuidDefined = 0x02;
inline constexpr std::uint8_t kSectionDisposable = 0x03;
inline constexpr std::uint8_t kSectionPe32 = 0x10;
inline constexpr std::uint8_t kSectionPic = 0x11;
inline constexpr std::uint8_t kSectionTe = 0x12;
inline constexpr std::uint8_t kSectionDxeDepex = 0x13;
inline constexpr std::uint8_t kSectionVersion = 0x14;
inline constexpr std::uint8_t kSectionUserInterface = 0x15;
inline constexpr std::uint8_t kSectionCompatibility16 = 0x16;
inline constexpr std::uint8_t kSectionVolumeImage = 0x17;
inline constexpr std::uint8_t kSectionFreeformSubtypeGuid = 0x18;
inline constexpr std::uint8_t kSectionRaw = 0x19;
inline constexpr std::uint8_t kSectionPeiDepex = 0x1B;
inline constexpr std::uint8_t kSectionMmDepex = 0x1C;

// GUID-defined section: after the common header, SectionDefinitionGuid[16],
// DataOffset u16 (from the start of the section), Attributes u16.
inline constexpr std::size_t kGuidDefinedFixedSize = 20;
inline constexpr std::uint16_t kGuidedProcessingRequired = 0x0001;
inline constexpr std::uint16_t kGuidedAuthStatusValid = 0x0002;

// Data of a GUID-defined section with this GUID is LZMA-compressed: a 5-byte
// properties block, the uncompressed size as u64, then the LZMA stream.
inline constexpr Guid kLzmaCustomDecompress = parseGuid("EE4E5898-3914-4259-9D6E-DC7BD79403CF");

// ---- dependency expressions ------------------------------------------------

inline constexpr std::uint8_t kDepexBefore = 0x00;
inline constexpr std::uint8_t kDepexAfter = 0x01;
inline constexpr std::uint8_t kDepexPush = 0x02;
inline constexpr std::uint8_t kDepexAnd = 0x03;
inline constexpr std::uint8_t kDepexOr = 0x04;
inline constexpr std::uint8_t kDepexNot = 0x05;
inline constexpr std::uint8_t kDepexTrue = 0x06;
inline constexpr std::uint8_t kDepexFalse = 0x07;
inline constexpr std::uint8_t kDepexEnd = 0x08;
inline constexpr std::uint8_t kDepexSor = 0x09;

}  // namespace fwfs::pi
