// The checks run once BoardPei has installed BoardHookPpi and returned: the
// fourteen settings it handed over, the interface's operations, and the
// descriptor it installed, whose GUID and interface pointers must point into
// BoardPei's own image. The image is found twice: as it lies in the volume
// (rebased by the firmware file tool for running in place) and as it runs
// (there, or a copy the PEI core made and relocated once memory was
// installed); the two differ by one displacement, which the GUID gives.
#include "check_peim.h"

namespace {

constexpr UINT32 kFirstSetting = expected::kFirstSettingNumber;
constexpr UINTN kExpectedFlags = 0x80000010u;
constexpr UINT8 kExpectedRecord[4] = {0x0E, 0x1B, 0x01, 0x01};
// EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI, installed by the PEI core once
// memory is in place.
constexpr EFI_GUID kMemoryDiscoveredPpiGuid = {
    0xF894643D, 0xC449, 0x42D1, {0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE}};
constexpr UINT32 kTeHeaderSize = 40;

typedef BOOLEAN(EFIAPI* PredicateSlot)();
typedef EFI_STATUS(EFIAPI* GetRecordSlot)(UINTN, UINTN, UINT8*, UINT8*);

template <typename F>
F AsFunction(const VOID* slot) {
  return reinterpret_cast<F>(reinterpret_cast<UINTN>(slot));
}

struct Verdict {
  UINT32 Failures = 0;
  void Check(bool ok, DebugLine& line) {
    line.Text(ok ? ": ok" : ": FAIL");
    if (!ok) ++Failures;
  }
};

bool SameGuid(const UINT8* a, const EFI_GUID& b) {
  const UINT8* bb = reinterpret_cast<const UINT8*>(&b);
  for (UINT32 i = 0; i < sizeof(EFI_GUID); ++i)
    if (a[i] != bb[i]) return false;
  return true;
}

UINT32 Read32(const UINT8* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<UINT32>(p[3]) << 24; }

void CheckSettings(const EFI_PEI_SERVICES** services, Verdict& v) {
  RECORDING_SETTINGS_PPI* ppi = FindRecordingSettingsPpi(services);
  if (ppi != nullptr && !GiveBackSettingsPpi(services, ppi)) {
    DebugLine line;
    line.Text("platform's settings interface back in place");
    v.Check(false, line);
  }
  if (ppi == nullptr) {
    DebugLine line;
    line.Text("settings interface gone");
    v.Check(false, line);
    return;
  }
  for (UINT32 i = 0; i < kExpectedSettings; ++i) {
    DebugLine line;
    line.Text("setting ").Decimal(kFirstSetting + i).Text(" word ").Hex(expected::kSettingWords[i], 8);
    const bool there = i < ppi->Count;
    const bool ok = there && ppi->Calls[i][0] == kFirstSetting + i && ppi->Calls[i][1] == expected::kSettingWords[i];
    if (there && !ok) line.Text(" (got ").Decimal(ppi->Calls[i][0]).Text(" ").Hex(ppi->Calls[i][1], 8).Text(")");
    if (!there) line.Text(" (not called)");
    v.Check(ok, line);
  }
  DebugLine line;
  line.Text("settings calls ").Decimal(ppi->Count);
  v.Check(ppi->Count == kExpectedSettings, line);
}

void CheckSlots(const VOID* const* slots, Verdict& v) {
  {
    UINT8 buffer[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};  // record in 2..5, guards around it
    UINT8 flag[3] = {0xA5, 0xA5, 0xA5};
    const EFI_STATUS status = AsFunction<GetRecordSlot>(slots[3])(0x11111111, 0x22222222, buffer + 2, flag + 1);
    bool ok = status == EFI_SUCCESS && flag[1] == 1 && flag[0] == 0xA5 && flag[2] == 0xA5 && buffer[0] == 0xA5 &&
              buffer[1] == 0xA5 && buffer[6] == 0xA5 && buffer[7] == 0xA5;
    for (UINT32 i = 0; i < 4; ++i) ok = ok && buffer[2 + i] == kExpectedRecord[i];
    DebugLine line;
    line.Text("slot 3 record ");
    for (UINT32 i = 0; i < 4; ++i) line.Byte(buffer[2 + i]).Text(i < 3 ? " " : "");
    line.Text(" flag ").Byte(flag[1]).Text(" status ").Hex(status, 8);
    v.Check(ok, line);
  }
  {
    const UINT8 result = AsFunction<PredicateSlot>(slots[0])();
    DebugLine line;
    line.Text("slot 0 FALSE");
    v.Check(result == 0, line);
  }
  {
    const UINT8 result = AsFunction<PredicateSlot>(slots[4])();
    DebugLine line;
    line.Text("slot 4 TRUE");
    v.Check(result == 1, line);
  }
  bool empty = true;
  for (UINT32 i = 0; i < board::kBoardHookPpiSlots; ++i)
    if (i != 0 && i != 3 && i != 4) empty = empty && slots[i] == nullptr;
  DebugLine line;
  line.Text("slots 1 2 5 6 7 8 9 null");
  v.Check(empty, line);
}

// GUID and interface pointers lie in BoardPei's image: the running image is
// the one in the volume displaced by `delta`, found from the GUID's place.
void CheckDescriptor(const EFI_PEI_SERVICES** services, const EFI_PEI_PPI_DESCRIPTOR* descriptor, Verdict& v) {
  {
    DebugLine line;
    line.Text("descriptor flags ").Hex(descriptor->Flags, 8);
    v.Check(descriptor->Flags == kExpectedFlags, line);
  }
  VolumeImage inVolume{};
  if (!FindBoardPeiInVolume(services, &inVolume)) {
    DebugLine line;
    line.Text("BoardPei's TE image found in a volume");
    v.Check(false, line);
    return;
  }
  {
    // The image base makes the TE header lie where the volume holds it.
    const UINT32 stripped = inVolume.Start[6] | inVolume.Start[7] << 8;
    const UINT32 base = Read32(inVolume.Start + 16);
    DebugLine line;
    line.Text("TE image base ").Hex(base, 8).Text(" fits its place in the volume");
    v.Check(base + stripped - kTeHeaderSize == reinterpret_cast<UINTN>(inVolume.Start), line);
  }
  const UINT8* guidInVolume = nullptr;
  UINT32 copies = 0;
  for (UINT32 i = 0; i + sizeof(EFI_GUID) <= inVolume.Size; ++i) {
    if (SameGuid(inVolume.Start + i, kBoardHookPpiGuid)) {
      guidInVolume = inVolume.Start + i;
      ++copies;
    }
  }
  const UINTN delta = reinterpret_cast<UINTN>(descriptor->Guid) - reinterpret_cast<UINTN>(guidInVolume);
  const UINTN start = reinterpret_cast<UINTN>(inVolume.Start) + delta;
  auto inImage = [&](const VOID* p) {
    const UINTN a = reinterpret_cast<UINTN>(p);
    return a >= start && a < start + inVolume.Size;
  };
  {
    DebugLine line;
    line.Text("descriptor GUID in BoardPei's image");
    v.Check(copies == 1 && SameGuid(reinterpret_cast<const UINT8*>(descriptor->Guid), kBoardHookPpiGuid), line);
  }
  {
    // The running table is the volume's table with each pointer displaced.
    const VOID* const* running = static_cast<const VOID* const*>(descriptor->Ppi);
    bool same = copies == 1 && inImage(descriptor->Ppi);
    if (same) {
      const UINT8* table = static_cast<const UINT8*>(descriptor->Ppi) - delta;
      for (UINT32 i = 0; i < board::kBoardHookPpiSlots; ++i) {
        const UINTN stored = Read32(table + 4 * i);
        const UINTN now = reinterpret_cast<UINTN>(running[i]);
        same = same && (stored == 0 ? now == 0 : now - delta == stored && inImage(running[i]));
      }
    }
    DebugLine line;
    line.Text("descriptor PPI is BoardPei's table");
    v.Check(same, line);
  }
  {
    DebugLine line;
    line.Text("descriptor itself outside the image");
    v.Check(!inImage(descriptor), line);
  }
  VOID* memory = nullptr;
  const bool memoryInstalled =
      !EFI_ERROR((*services)->LocatePpi(services, &kMemoryDiscoveredPpiGuid, 0, nullptr, &memory));
  DebugLine line;
  line.Text(delta == 0 ? "BoardPei ran in place, " : "BoardPei ran from a relocated copy, ")
      .Text(memoryInstalled ? "after memory" : "before memory");
}

}  // namespace

CHECK_EXPORT EFI_STATUS EFIAPI OnBoardHookPpi(const EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR*,
                                              VOID* notified) {
  DebugLine().Text("BoardHookPpi installed");
  Verdict v;
  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  VOID* ppi = nullptr;
  const EFI_STATUS status = (*services)->LocatePpi(services, &kBoardHookPpiGuid, 0, &descriptor, &ppi);
  {
    DebugLine line;
    line.Text("LocatePpi BoardHookPpi status ").Hex(status, 8);
    v.Check(!EFI_ERROR(status) && descriptor != nullptr && ppi == notified && descriptor->Ppi == ppi, line);
  }
  CheckSettings(services, v);
  if (!EFI_ERROR(status) && descriptor != nullptr) {
    CheckSlots(static_cast<const VOID* const*>(ppi), v);
    CheckDescriptor(services, descriptor, v);
  }
  if (v.Failures == 0) {
    DebugLine().Text("PASS");
  } else {
    DebugLine().Text("FAIL (").Decimal(v.Failures).Text(" checks failed)");
  }
  return EFI_SUCCESS;
}
