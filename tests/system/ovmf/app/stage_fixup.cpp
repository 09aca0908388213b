// The inventory fix-up: FixupTriggerProtocol is installed while the board's
// configuration window is open. The edit calls are compared with what the
// board's rules make of the table, then the table is read back through the
// firmware's own SMBIOS protocol and from the table it publishes.
#include "board_records.h"
#include "call_checks.h"
#include "ecam_window.h"
#include "fixup_expectation.h"
#include "platform_stubs.h"
#include "stages.h"

namespace {

// These views are shared by the checks below and filled by RunFixup: gExpected before the trigger
// is installed, gAfter by the read-back that follows the edits. The checks that use them therefore
// mean something only in RunFixup's order. gPublishedAfter is compared with gAfter, so it comes
// last.
constinit FixupExpectation gExpected = {};
constinit TableView gAfter = {};
constinit TableView gPublishedAfter = {};

const char* MemberName(EditMember m) {
  switch (m) {
    case EditMember::DeleteRecord: return "DeleteRecord";
    case EditMember::ReadRecordByIndex: return "ReadRecordByIndex";
    case EditMember::ReadRecordByType: return "ReadRecordByType";
    case EditMember::WriteRecord: return "WriteRecord";
  }
  return "?";
}

// Only ReadRecordByType is identified by type and instance, so type 9, instance 2 prints as
// ReadRecordByType(9, 2); the other members print their key. The same line is returned so that
// callers can go on appending to it.
Line& DescribeEdit(Line& line, EditMember member, UINT16 key, UINT8 type, UINT8 instance) {
  line.Str(MemberName(member)).Char('(');
  if (member == EditMember::ReadRecordByType) return line.Dec(type).Str(", ").Dec(instance).Char(')');
  return line.Hex(key, 4).Char(')');
}

void CheckNotification(const RunContext& run, UINT32 from) {
  Check check("fixup-notification");
  ExpectTpl(check, from, TPL_CALLBACK);
  // The close is expected at index `from`, ahead of the lookups, whereas the Setup notification in
  // RunSetupLabel looks up first and closes second.
  if (const ServiceCall* c = ExpectCall(check, from, Service::CloseEvent)) {
    ExpectStatus(check, *c, EFI_SUCCESS);
    if (c->Arg[0] != reinterpret_cast<UINTN>(run.Setup.FixupEvent)) check.Fail().Str("closed another event");
  }
  UINT32 lookups = 0;
  // Walks everything recorded since `from`. Pool calls are let through without a verdict because
  // CheckPool judges them.
  for (UINT32 i = from; i < trace::Count(); ++i) {
    const ServiceCall& c = trace::At(i);
    if (c.Name == Service::LocateProtocol) {
      ++lookups;
      if (!uefi::SameGuid(c.Guid, guids::kSmbiosEdit)) check.Fail().Str("looked up ").Guid(c.Guid);
      // The pointer is compared as well as the GUID, so a different interface registered under the
      // same GUID does not pass for the application's own.
      if (c.Out != reinterpret_cast<UINTN>(smbios_edit::Interface()))
        Describe(check.Fail(), c).Str(" found another interface");
    } else if (c.Name != Service::AllocatePool && c.Name != Service::FreePool && c.Name != Service::CloseEvent) {
      Describe(check.Fail().Str("unexpected "), c);
    }
  }
  // One for the memory records, one for each slot deletion.
  if (lookups != 3) check.Fail().Dec(lookups).Str(" lookups of SmbiosEditProtocol, expected 3");
  check.Finish();
}

void CheckEditCalls(UINT32 from) {
  // Two results come from one walk: the sequence of edits, and the form of the read requests. The
  // walk stops at the first call out of sequence, so reads after that point are not judged.
  Check calls("fixup-edit-calls");
  Check reads("fixup-read-requests");
  // The call record accumulates over the whole run, so the count is taken relative to `from`.
  UINT32 made = smbios_edit::CallCount() - from;
  if (smbios_edit::Overflowed() || gExpected.Overflow) calls.Fail().Str("the call record overflowed");
  // Runs to the longer of the two lists. With 5 calls made and 7 expected, i = 5 is reported as
  // missing; with 7 made and 5 expected, i = 5 is reported as extra. Each bound is tested before
  // its list is indexed, and both cases end the loop.
  for (UINT32 i = 0; i < made || i < gExpected.Count; ++i) {
    if (i >= made) {
      const ExpectedEdit& want = gExpected.Calls[i];
      DescribeEdit(calls.Fail().Str("call ").Dec(i).Str(" missing: "), want.Member, want.Key, want.Type, want.Instance);
      break;
    }
    const EditCall& got = smbios_edit::Call(from + i);
    if (i >= gExpected.Count) {
      DescribeEdit(calls.Fail().Str("extra call ").Dec(i).Str(": "), got.Member, got.Key, got.Type, got.Instance);
      break;
    }
    const ExpectedEdit& want = gExpected.Calls[i];
    bool same =
        got.Member == want.Member && got.Key == want.Key && got.Type == want.Type && got.Instance == want.Instance;
    if (!same) {
      Line& why = calls.Fail().Str("call ").Dec(i).Str(": ");
      DescribeEdit(why, got.Member, got.Key, got.Type, got.Instance).Str(", expected ");
      DescribeEdit(why, want.Member, want.Key, want.Type, want.Instance);
      // One missing or additional call shifts all that follow, so only the first difference is
      // reported.
      break;
    }
    // Equality is the failing case: an error where success was expected gives true == true, and a
    // success where an error was expected gives false == false. The particular error code is not
    // compared.
    if (EFI_ERROR(got.Status) == want.Succeeds)
      DescribeEdit(calls.Fail().Str("call ").Dec(i).Str(" "), got.Member, got.Key, got.Type, got.Instance)
          .Str(" returned ")
          .Hex(got.Status);
    if (got.Tpl != TPL_CALLBACK) calls.Fail().Str("call ").Dec(i).Str(" at TPL ").Dec(got.Tpl);
    bool read = got.Member == EditMember::ReadRecordByIndex || got.Member == EditMember::ReadRecordByType;
    if (read && !got.CleanRequest)
      DescribeEdit(reads.Fail(), got.Member, got.Key, got.Type, got.Instance)
          .Str(" came without a null record pointer and size 0");
  }
  calls.Finish();
  reads.Finish();
}

// Every write-back: the size as read, two devices, nothing else changed.
void CheckWrites(UINT32 from) {
  Check check("fixup-memory-array-writes");
  UINT32 writes = 0;
  for (UINT32 i = from; i < smbios_edit::CallCount(); ++i) {
    const EditCall& w = smbios_edit::Call(i);
    if (w.Member != EditMember::WriteRecord) continue;
    ++writes;
    // The inner loop does not stop at a match, so the latest successful index read of this handle
    // before the write decides the size. Without such a read the value stays 0, and a write of any
    // other size is reported as read with 0 bytes.
    UINT16 readSize = 0;
    for (UINT32 j = from; j < i; ++j) {
      const EditCall& r = smbios_edit::Call(j);
      if (r.Member == EditMember::ReadRecordByIndex && r.Status == EFI_SUCCESS && r.RecordHandle == w.Key)
        readSize = r.Size;
    }
    if (w.Size != readSize)
      check.Fail()
          .Str("record ")
          .Hex(w.Key, 4)
          .Str(" written with ")
          .Dec(w.Size)
          .Str(" bytes, read with ")
          .Dec(readSize);
    if (w.CountField != 2)
      check.Fail().Str("record ").Hex(w.Key, 4).Str(" written with ").Dec(w.CountField).Str(" devices");
    if (!w.OnlyCountChanged) check.Fail().Str("record ").Hex(w.Key, 4).Str(" changed outside the device count");
  }
  // With no writes the loop has nothing to fault, so the empty case needs a failure of its own.
  if (writes == 0) check.Fail().Str("no record was written back");
  check.Finish();
}

// One 255-byte name buffer per Memory Device, each released holding that
// record's locator, widened, and zeros.
void CheckPool(UINT32 from, const trace::PoolBalance& before) {
  Check buffers("fixup-name-buffers");
  UINT32 allocations = 0;
  for (UINT32 i = from; i < trace::Count(); ++i) {
    const ServiceCall& a = trace::At(i);
    if (a.Name != Service::AllocatePool) continue;
    // n is the allocation's ordinal and the index into NamePrints, so buffers must be allocated in
    // the order of the expected prints. It advances for wrongly sized requests too.
    UINT32 n = allocations++;
    if (a.Arg[0] != EfiBootServicesData || a.Arg[1] != kNameBufferBytes)
      buffers.Fail().Str("AllocatePool(").Dec(a.Arg[0]).Str(", ").Dec(a.Arg[1]).Str(")");
    const ServiceCall* freed = nullptr;
    // The search starts after the allocation and takes the first matching release. The pool may
    // hand out the same address again, and a later release then belongs to the later allocation.
    for (UINT32 j = i + 1; j < trace::Count() && freed == nullptr; ++j) {
      const ServiceCall& f = trace::At(j);
      if (f.Name == Service::FreePool && f.Arg[0] == a.Out && f.Arg[1] == kFreedDriverBuffer) freed = &f;
    }
    if (freed == nullptr)
      buffers.Fail().Str("name buffer ").Hex(a.Out).Str(" was not released");
    else if (n < gExpected.MemoryDevicesRead && n < FixupExpectation::kMaxNames &&
             freed->Arg[2] != gExpected.NamePrints[n])
      buffers.Fail().Str("name buffer ").Dec(n).Str(" released holding other than its zero-filled, widened locator");
  }
  if (allocations != gExpected.MemoryDevicesRead)
    buffers.Fail()
        .Dec(allocations)
        .Str(" name buffers for ")
        .Dec(gExpected.MemoryDevicesRead)
        .Str(" Memory Device records");
  buffers.Finish();

  Check copies("fixup-record-copies");
  // The balance is a running total, so the snapshot from before the installation is subtracted. If
  // copies handed out went from 3 to 8, for example, 5 belong to this stage and 5 releases must
  // match them.
  trace::PoolBalance now = trace::Pool();
  UINT32 handedOut = now.HandedOut - before.HandedOut;
  UINT32 released = now.FreedHandedOut - before.FreedHandedOut;
  if (handedOut != released)
    copies.Fail().Dec(handedOut).Str(" record copies handed out, ").Dec(released).Str(" released");
  if (now.UnknownFrees != before.UnknownFrees)
    copies.Fail().Dec(now.UnknownFrees - before.UnknownFrees).Str(" releases of buffers the driver did not hold");
  // Zero handed out and zero released would balance, so that case is failed separately.
  if (handedOut == 0) copies.Fail().Str("no record copy was handed out");
  copies.Finish();
}

void CheckMemoryAfter() {
  Check check("smbios-memory-after");
  // Without this test a table that had lost its arrays would pass, because the loop below would
  // find no device count to fault.
  if (gAfter.CountOf(smbios::kTypeMemoryArray) == 0) check.Fail().Str("no Physical Memory Array left");
  for (UINT32 i = 0; i < gAfter.Count; ++i) {
    const RecordView& r = gAfter.Records[i];
    if (r.Type == smbios::kTypeMemoryArray && r.DeviceCount != 2)
      check.Fail().Str("memory array ").Hex(r.Handle, 4).Str(" reports ").Dec(r.DeviceCount).Str(" devices");
  }
  for (UINT32 i = 0; i < 4; ++i) {
    // The board's slots 2 of each channel are gone; slots 1 stay.
    const char* locator = kDimmLocators[i];
    // Indices 1 and 3 are the removed slots, 0 and 2 the kept ones. The comparison below fails in
    // both directions: at index 1 a record that is present equals removed == true, and at index 0
    // an absent one equals removed == false.
    bool removed = i % 2 == 1;
    bool present = gAfter.FindLabel(smbios::kTypeMemoryDevice, locator) != nullptr;
    if (present == removed) check.Fail().Str(locator).Str(removed ? " is still there" : " is gone");
  }
  check.Finish();
}

void CheckSlotsAfter(const RunContext& run) {
  Check check("smbios-slots-after");
  UINT32 slots = gAfter.CountOf(smbios::kTypeSystemSlots);
  if (slots != 1) check.Fail().Dec(slots).Str(" System Slots records left");
  const char* kept = nullptr;
  // Turns the expected slot into its designation, so that the surviving record is sought by label.
  // Together with the count of one, this shows that the right slot survived and not just any slot.
  // No match leaves `kept` null, which has its own message.
  for (UINT32 i = 0; i < 3; ++i)
    if (run.Records.Slot[i] == gExpected.KeptSlot) kept = kSlotDesignations[i];
  if (kept == nullptr)
    check.Fail().Str("the board's rules keep no slot of this board");
  else if (gAfter.FindLabel(smbios::kTypeSystemSlots, kept) == nullptr)
    check.Fail().Str(kept).Str(" is gone");
  if (kept != nullptr) {
    Line info;
    Info(info, "slot kept").Str(kept);
    info.Emit();
  }
  check.Finish();
}

// Records the fix-up does not touch stay byte for byte; deleted ones are
// gone; nothing is added.
void CheckOthersAfter(const RunContext& run) {
  Check check("smbios-others-unchanged");
  UINT32 expectedCount = run.Before.Count - gExpected.DeletedCount;
  // The loop below walks only the earlier records and so cannot see an added one; the total
  // catches it. With 40 records before and 4 deletions, 36 must remain.
  if (gAfter.Count != expectedCount) check.Fail().Dec(gAfter.Count).Str(" records, expected ").Dec(expectedCount);
  for (UINT32 i = 0; i < run.Before.Count; ++i) {
    const RecordView& b = run.Before.Records[i];
    // Records are paired by handle, so a mere change of position in the table is not reported.
    const RecordView* a = gAfter.Find(b.Handle);
    if (gExpected.IsDeleted(b.Handle)) {
      if (a != nullptr) check.Fail().Str("record ").Hex(b.Handle, 4).Str(" should be deleted");
      continue;
    }
    if (a == nullptr) {
      check.Fail().Str("record ").Hex(b.Handle, 4).Str(" type ").Dec(b.Type).Str(" is gone");
    } else if (a->Type != b.Type || a->Size != b.Size) {
      check.Fail().Str("record ").Hex(b.Handle, 4).Str(" changed type or size");
    } else if (b.Type != smbios::kTypeMemoryArray && a->Print != b.Print) {
      // Memory arrays are exempt from the content comparison because the fix-up rewrites their
      // device count. Their type and size are still compared above, and CheckMemoryAfter checks
      // the count.
      check.Fail().Str("record ").Hex(b.Handle, 4).Str(" type ").Dec(b.Type).Str(" changed");
    }
  }
  check.Finish();
}

void CheckPublishedAfter(const RunContext& run) {
  Check check("smbios-published-after");
  smbios::PublishedTable table{};
  if (smbios::FindPublishedTable(run.System, &table)) {
    ViewPublished(table, &gPublishedAfter);
    // The published table is held against the protocol's view, not against the expectation; the
    // checks before this one have already judged that view.
    ExpectSameRecords(check, gPublishedAfter, gAfter);
  } else {
    check.Fail().Str("no published table");
  }
  check.Finish();
}

}  // namespace

void RunFixup(RunContext& run) {
  // The snapshot and the expectation must precede the installation, since the installation sets
  // off the edits. The riser code comes from RunSetupLabel, which has to run first.
  ViewThroughProtocol(run.Smbios, &run.Before);
  ExpectFixup(run.Before, run.Riser.Code, &gExpected);

  // These marks are taken after the snapshot, so that work done for it is not charged to the
  // driver.
  UINT32 from = trace::Count();
  UINT32 editFrom = smbios_edit::CallCount();
  trace::PoolBalance pool = trace::Pool();
  Line why;
  bool window = ecam::Open(why);
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status = EFI_SUCCESS;
  if (window) {
    // The notification is due to run inside this call, so the window has to be open before it and
    // can be closed as soon as it returns.
    status = run.Bs->InstallProtocolInterface(&handle, &guids::kFixupTrigger, EFI_NATIVE_INTERFACE,
                                              fixup_trigger::Instance(0));
    ecam::Close();
  }
  // A failure here is reported under the notification's name and ends the stage. The other checks
  // would only repeat it as a series of missing edits.
  if (!window || EFI_ERROR(status)) {
    Check check("fixup-notification");
    if (!window)
      check.Fail().Str("board configuration window: ").Append(why);
    else
      check.Fail().Str("installing FixupTriggerProtocol returned ").Hex(status);
    check.Finish();
    return;
  }

  CheckNotification(run, from);
  CheckEditCalls(editFrom);
  CheckWrites(editFrom);
  CheckPool(from, pool);

  ViewThroughProtocol(run.Smbios, &gAfter);
  CheckMemoryAfter();
  CheckSlotsAfter(run);
  CheckOthersAfter(run);
  CheckPublishedAfter(run);
}

// Expects the driver to stay silent when either protocol appears again, its events having been
// closed by the first notifications. It must therefore run after RunSetupLabel and RunFixup.
void RunSecondInstallations(RunContext& run) {
  struct Second {
    const char* Check;
    const EFI_GUID* Guid;
    VOID* Interface;
  };
  const Second seconds[] = {
      {"fixup-second-installation", &guids::kFixupTrigger, fixup_trigger::Instance(1)},
      {"setup-label-second-installation", &guids::kSetupString, setup_strings::Interface()},
  };
  for (const Second& s : seconds) {
    Check check(s.Check);
    UINT32 from = trace::Count();
    UINT32 edits = smbios_edit::CallCount();
    UINT32 replaced = setup_strings::CallCount();
    Line why;
    if (!ecam::Open(why)) {
      check.Fail().Str("board configuration window: ").Append(why);
      check.Finish();
      // A window that does not open fails only this entry; the other installation is still tried.
      continue;
    }
    // A null handle makes the firmware create a new one, so installing the same Setup interface
    // again does not collide with the first installation.
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = run.Bs->InstallProtocolInterface(&handle, s.Guid, EFI_NATIVE_INTERFACE, s.Interface);
    ecam::Close();
    if (EFI_ERROR(status)) check.Fail().Str("the installation returned ").Hex(status);
    ExpectCallCount(check, from, 0);
    // Edit and Setup string calls go to the application's own interfaces and are counted apart
    // from the boot services, so silence has to be shown for each counter.
    if (smbios_edit::CallCount() != edits) check.Fail().Dec(smbios_edit::CallCount() - edits).Str(" edit calls");
    if (setup_strings::CallCount() != replaced)
      check.Fail().Dec(setup_strings::CallCount() - replaced).Str(" Setup string calls");
    check.Finish();
  }
}
