/*
 * Predicts the edit calls of the fix-up by replaying its rules over the edit interface's current
 * entries, without editing anything. Because it reads their live state, it has to run before the
 * fix-up changes the table. Push appends each expected call, and Delete also notes the handle for
 * IsDeleted.
 */
#include "fixup_expectation.h"

#include "board_model.h"

namespace {

void Push(FixupExpectation* e, EditMember member, UINT16 key, UINT8 type, UINT8 instance, bool succeeds) {
  if (e->Count >= FixupExpectation::kCapacity) {
    // A full list drops the call but sets the flag, so that a cut expectation can be told from a
    // complete one.
    e->Overflow = true;
    return;
  }
  e->Calls[e->Count++] = ExpectedEdit{member, key, type, instance, succeeds};
}

void Delete(FixupExpectation* e, UINT16 handle) {
  Push(e, EditMember::DeleteRecord, handle, 0, 0, true);
  if (e->DeletedCount < 8) e->Deleted[e->DeletedCount++] = handle;
}

// The name buffer as the fix-up must release it: zero-filled, holding the
// locator widened to 16-bit units by sign extension (at most 126 of them)
// and a 0 unit.
UINT32 NameBufferPrint(const char* locator) {
  UINT8 buffer[kNameBufferBytes] = {};
  for (UINTN i = 0; i < 126 && locator[i] != 0; ++i) {
    // A byte of 0x80 or more gets 0xFF as its upper half: 0xE9 becomes 0xFFE9. At most 252 bytes
    // are filled, which leaves the zero unit and one spare byte of the 255.
    UINT16 unit = static_cast<UINT16>(static_cast<INT16>(static_cast<INT8>(locator[i])));
    buffer[2 * i] = static_cast<UINT8>(unit);
    buffer[2 * i + 1] = static_cast<UINT8>(unit >> 8);
  }
  return smbios::Fingerprint(buffer, sizeof(buffer));
}

}  // namespace

bool FixupExpectation::IsDeleted(UINT16 handle) const {
  for (UINT32 i = 0; i < DeletedCount; ++i)
    if (Deleted[i] == handle) return true;
  return false;
}

void ExpectFixup(const TableView& before, UINT8 riserCode, FixupExpectation* e) {
  e->Count = 0;
  e->MemoryDevicesRead = 0;
  e->DeletedCount = 0;
  e->KeptSlot = 0;
  UINT32 entries = smbios_edit::EntryCount();
  // The index is bounded to 16 bits because the expected call stores it in a 16-bit key.
  for (UINT32 index = 0; index < entries && index <= 0xFFFF; ++index) {
    const EditEntry& entry = smbios_edit::Entry(index);
    bool live = !entry.Deleted;
    // A deleted entry still costs a read, which is expected to fail, and the walk goes on to the
    // next index.
    Push(e, EditMember::ReadRecordByIndex, static_cast<UINT16>(index), 0, 0, live);
    if (!live) continue;
    if (entry.Type == smbios::kTypeEndOfTable) break;
    if (entry.Type == smbios::kTypeMemoryArray) Push(e, EditMember::WriteRecord, entry.Handle, 0, 0, true);
    if (entry.Type == smbios::kTypeMemoryDevice) {
      // The view keeps locators of up to 23 characters; the board's and
      // the firmware's are shorter.
      const RecordView* r = before.Find(entry.Handle);
      if (e->MemoryDevicesRead < FixupExpectation::kMaxNames)
        e->NamePrints[e->MemoryDevicesRead] = r != nullptr ? NameBufferPrint(r->Label) : 0;
      else
        e->Overflow = true;
      // Counts devices beyond kMaxNames too, though their prints are not stored.
      ++e->MemoryDevicesRead;
      if (r != nullptr && (smbios::SameText(r->Label, "DIMMA2") || smbios::SameText(r->Label, "DIMMB2")))
        Delete(e, entry.Handle);
    }
  }

  // The System Slots records in index order, as they remain.
  UINT16 slots[16];
  UINT32 slotCount = 0;
  for (UINT32 index = 0; index < entries && slotCount < 16; ++index) {
    const EditEntry& entry = smbios_edit::Entry(index);
    if (!entry.Deleted && entry.Type == smbios::kTypeSystemSlots) slots[slotCount++] = entry.Handle;
  }
  model::SlotDeletions d = model::SlotDeletionsFor(riserCode);
  const UINT8 instances[2] = {d.First, d.Second};
  for (UINT8 instance : instances) {
    // Instances count from 1 among the remaining records; one that is absent yields a failed read
    // and no deletion.
    bool present = instance >= 1 && instance <= slotCount;
    Push(e, EditMember::ReadRecordByType, 0, smbios::kTypeSystemSlots, instance, present);
    if (!present) continue;
    Delete(e, slots[instance - 1]);
    // Closes the gap, since the second instance is numbered after the first deletion. With three
    // slots and code 0x0C, instance 2 goes first, then instance 1, and the original third record
    // is left.
    for (UINT32 i = instance - 1; i + 1 < slotCount; ++i) slots[i] = slots[i + 1];
    --slotCount;
  }
  // With none or several left, KeptSlot stays 0.
  if (slotCount == 1) e->KeptSlot = slots[0];
}
