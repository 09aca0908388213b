/*
 * Builds both kinds of view through the same Add and Describe, so a record gets the same summary
 * whichever way it was read. ExpectSameRecords then matches records by handle and compares type,
 * size and fingerprint, since the views keep no record bytes. Each fill starts by resetting the
 * count and the overflow flag.
 */
#include "smbios_view.h"

namespace {

void Describe(const UINT8* bytes, UINTN size, RecordView* r) {
  r->Type = bytes[0];
  r->Handle = smbios::Read16(bytes + 2);
  r->Size = static_cast<UINT16>(size);
  r->Print = smbios::Fingerprint(bytes, size);
  r->DeviceCount = 0;
  r->Label[0] = 0;
  // The formatted area must reach past offset 0x0E, so be at least 15 bytes long; otherwise string
  // bytes would be read as the count.
  if (r->Type == smbios::kTypeMemoryArray && bytes[1] > smbios::kMemoryArrayDeviceCount + 1)
    r->DeviceCount = smbios::Read16(bytes + smbios::kMemoryArrayDeviceCount);
  // Zero can mean "no label" because offset 0 holds the type and is no string field.
  UINT32 labelField = r->Type == smbios::kTypeMemoryDevice  ? smbios::kMemoryDeviceLocator
                      : r->Type == smbios::kTypeSystemSlots ? smbios::kSlotDesignation
                                                            : 0;
  if (labelField != 0 && bytes[1] > labelField) {
    const char* text = smbios::StructureString(bytes, size, bytes[labelField]);
    UINTN n = 0;
    // Keeps at most 23 characters and the NUL. FindLabel compares this shortened text, so a search
    // for a longer label finds nothing.
    for (; text != nullptr && text[n] != 0 && n + 1 < sizeof(r->Label); ++n) r->Label[n] = text[n];
    r->Label[n] = 0;
  }
}

void Add(TableView* view, const UINT8* bytes, UINTN size) {
  // The 97th record is dropped and only the flag tells of it, which is why a comparison looks at
  // the flag first.
  if (view->Count >= TableView::kCapacity) {
    view->Overflow = true;
    return;
  }
  Describe(bytes, size, &view->Records[view->Count++]);
}

}  // namespace

const RecordView* TableView::Find(UINT16 handle) const {
  for (UINT32 i = 0; i < Count; ++i)
    if (Records[i].Handle == handle) return &Records[i];
  return nullptr;
}

const RecordView* TableView::FindLabel(UINT8 type, const char* label) const {
  for (UINT32 i = 0; i < Count; ++i)
    if (Records[i].Type == type && smbios::SameText(Records[i].Label, label)) return &Records[i];
  return nullptr;
}

UINT32 TableView::CountOf(UINT8 type) const {
  UINT32 n = 0;
  for (UINT32 i = 0; i < Count; ++i)
    if (Records[i].Type == type) ++n;
  return n;
}

void ViewThroughProtocol(EFI_SMBIOS_PROTOCOL* smbios, TableView* view) {
  view->Count = 0;
  view->Overflow = false;
  EFI_SMBIOS_HANDLE h = SMBIOS_HANDLE_PI_RESERVED;
  EFI_SMBIOS_TABLE_HEADER* record = nullptr;
  while (!EFI_ERROR(smbios->GetNext(smbios, &h, nullptr, &record, nullptr)) && record != nullptr) {
    auto* bytes = reinterpret_cast<const UINT8*>(record);
    UINTN size = smbios::StructureSize(bytes, 0x10000);
    if (size != 0) Add(view, bytes, size);
  }
}

void ViewPublished(const smbios::PublishedTable& table, TableView* view) {
  view->Count = 0;
  view->Overflow = false;
  for (UINTN at = 0; at < table.Length;) {
    UINTN size = smbios::StructureSize(table.Bytes + at, table.Length - at);
    // Stops at a structure that does not end within the table; a size of 0 would also keep the
    // loop from advancing.
    if (size == 0) break;
    Add(view, table.Bytes + at, size);
    at += size;
  }
}

void ExpectSameRecords(Check& check, const TableView& published, const TableView& protocol) {
  if (published.Overflow || protocol.Overflow) {
    check.Fail().Str("more records than a view holds");
    return;
  }
  UINT32 publishedRecords = 0, protocolRecords = 0;
  for (UINT32 i = 0; i < published.Count; ++i) {
    const RecordView& p = published.Records[i];
    // End-of-Table is left out on both sides, as the firmware's list may have none.
    if (p.Type == smbios::kTypeEndOfTable) continue;
    ++publishedRecords;
    const RecordView* q = protocol.Find(p.Handle);
    if (q == nullptr || q->Type != p.Type || q->Size != p.Size || q->Print != p.Print) {
      check.Fail()
          .Str("published record ")
          .Hex(p.Handle, 4)
          .Str(" type ")
          .Dec(p.Type)
          .Str(" differs in the protocol's view");
      // One difference is enough; the counts below mean something only when every published record
      // was matched.
      return;
    }
  }
  for (UINT32 i = 0; i < protocol.Count; ++i)
    if (protocol.Records[i].Type != smbios::kTypeEndOfTable) ++protocolRecords;
  // With each published record found by its handle, a surplus on the protocol's side shows up
  // here: 40 against 41 means one was not published.
  if (publishedRecords != protocolRecords)
    check.Fail().Str("published ").Dec(publishedRecords).Str(" records, the protocol ").Dec(protocolRecords);
  // The empty table is tested first, because Count - 1 would wrap around.
  if (published.Count == 0 || published.Records[published.Count - 1].Type != smbios::kTypeEndOfTable)
    check.Fail().Str("the published table does not end with End-of-Table");
}
