// This board's GUIDs, fixed addresses and the slot layouts of every interface
// whose two sides must agree. Plain constants only, so that both the firmware
// and the host-side emulator can include it and check their own structures
// against it.
#pragma once

namespace board {

struct GuidValue {
  unsigned int data1;
  unsigned short data2;
  unsigned short data3;
  unsigned char data4[8];
};

// Interfaces installed by the modules.
inline constexpr GuidValue kBoardHookProtocolGuid = {
    0x6B588D7C, 0xC72E, 0x4A78, {0x88, 0x58, 0x77, 0xE1, 0xDA, 0x8F, 0xC7, 0xF7}};
inline constexpr GuidValue kBoardHookPpiGuid = {
    0xA0E5A45F, 0x5374, 0x46B3, {0xB5, 0x1E, 0xD3, 0x10, 0xB2, 0xC4, 0x8A, 0xAE}};
// Interfaces of the platform that the modules look up or wait for.
inline constexpr GuidValue kSetupStringProtocolGuid = {
    0x41EADC00, 0x8DB2, 0x4BFE, {0xB0, 0xEA, 0xCB, 0xAA, 0xE7, 0xF4, 0xD3, 0x1B}};
inline constexpr GuidValue kFixupTriggerProtocolGuid = {
    0xDBC9FD21, 0xFAD8, 0x45B0, {0x9E, 0x78, 0x27, 0x15, 0x88, 0x67, 0xCC, 0x93}};
inline constexpr GuidValue kSmbiosEditProtocolGuid = {
    0x5E90A50D, 0x6955, 0x4A49, {0x90, 0x32, 0xDA, 0x38, 0x12, 0xF8, 0xE8, 0xE5}};
inline constexpr GuidValue kPortLocatorProtocolGuid = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
inline constexpr GuidValue kBoardSettingsPpiGuid = {
    0x06E81C58, 0x4AD7, 0x44BC, {0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80}};
// EFI_EVENT_GROUP_READY_TO_BOOT.
inline constexpr GuidValue kReadyToBootGroupGuid = {
    0x7CE88FB3, 0x4BD7, 0x4679, {0x87, 0xA8, 0xA8, 0xD8, 0xDE, 0xE5, 0x0D, 0x2B}};

// Fixed physical windows.
inline constexpr unsigned long long kPcieConfigBase = 0xE0000000ull;  // ECAM, 256 buses
inline constexpr unsigned long long kSidebandBase = 0xFD000000ull;    // private register window

// ChipsetSeries, as BoardDxe detects it from the LPC/eSPI bridge's device ID.
inline constexpr unsigned char kChipsetSeriesH = 1;
inline constexpr unsigned char kChipsetSeriesLp = 2;
inline constexpr unsigned char kChipsetSeriesUnrecognised = 0xFF;  // also "not yet detected"

// BoardHookProtocol (x64): eight pointer slots.
inline constexpr unsigned kBoardHookProtocolSlots = 8;
inline constexpr unsigned kBoardHookProtocolSlotSize = 8;
inline constexpr unsigned kBoardHookNicSlot = 4;

// PortLocatorProtocol (x64): the selector-to-bridge function in slot 3.
inline constexpr unsigned kPortLocatorLocateOffset = 24;
inline constexpr unsigned kNicSelectorFirst = 0x8;
inline constexpr unsigned kNicSelectorSecond = 0x18C;

// SmbiosEditProtocol (x64) members.
inline constexpr unsigned kSmbiosEditDeleteRecordOffset = 48;
inline constexpr unsigned kSmbiosEditReadByIndexOffset = 56;
inline constexpr unsigned kSmbiosEditReadByTypeOffset = 64;
inline constexpr unsigned kSmbiosEditWriteRecordOffset = 72;
inline constexpr unsigned kSmbiosEditSize = 80;

// SetupStringProtocol (x64).
inline constexpr unsigned kSetupStringReplaceOffset = 8;
inline constexpr unsigned kSetupStringSize = 16;
inline constexpr unsigned kSetupStringOptionName = 0x19F2;
inline constexpr unsigned kSetupStringOptionHelp = 0x19F3;

// BoardHookPpi (IA-32): ten 32-bit pointer slots.
inline constexpr unsigned kBoardHookPpiSlots = 10;
inline constexpr unsigned kBoardHookPpiSlotSize = 4;

// BoardSettingsPpi (IA-32): SetBoardSetting, the eighteenth 32-bit word.
inline constexpr unsigned kBoardSettingsSetOffset = 68;
inline constexpr unsigned kBoardSettingsSize = 72;

// PadGroupRecord: fifteen 16-bit fields.
inline constexpr unsigned kPadGroupRecordFields = 15;
inline constexpr unsigned kPadGroupRecordSize = 30;
inline constexpr unsigned kLpPadGroupCount = 15;
inline constexpr unsigned kHPadGroupCount = 17;

// LaneRegisterEntry: u8 index, u8 kind, u16 offset, u32 value.
inline constexpr unsigned kLaneRegisterEntrySize = 8;
inline constexpr unsigned kLaneRegisterRows = 7;

}  // namespace board
