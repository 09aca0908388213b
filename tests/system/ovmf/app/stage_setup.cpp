// The Setup label: SetupStringProtocol is installed while the board's
// configuration window is open; the driver's notification must have run,
// at TPL_CALLBACK, before InstallProtocolInterface returns.
#include "call_checks.h"
#include "ecam_window.h"
#include "platform_stubs.h"
#include "smbios_record.h"
#include "stages.h"

namespace {

// Serves the log only; the strings the driver must set come from LabelOptionName and
// LabelOptionHelp.
const char* LabelText(model::Label label) {
  if (label == model::Label::Tamberlin) return "Tamberlin";
  if (label == model::Label::Quessock) return "Quessock";
  return "none";
}

// Logs the inputs beside what the model derives from the code, so that a failed label or slot
// check can be traced back to the pads that were read.
void DescribeRiser(const model::Riser& r) {
  model::SlotDeletions d = model::SlotDeletionsFor(r.Code);
  Line info;
  Info(info, "riser")
      .Str("LPC device ")
      .Hex(r.DeviceId, 4)
      .Str(", series ")
      .Hex(r.Series, 2)
      .Str(", ownership ")
      .Hex(r.Pads.Ownership, 8)
      .Str(", dw0");
  for (UINT32 v : r.Pads.Dw0) info.Char(' ').Hex(v, 8);
  info.Str(", code ")
      .Hex(r.Code, 2)
      .Str(", label ")
      .Str(LabelText(model::LabelFor(r.Code)))
      .Str(", slot instances ")
      .Dec(d.First)
      .Str(" and ")
      .Dec(d.Second)
      .Str(" deleted");
  info.Emit();
}

// `index` is a position in the whole call record, not within this stage, so callers add their
// starting count.
void ExpectReplacement(Check& check, UINT32 index, UINT64 id, const char* text) {
  const setup_strings::ReplaceCall& c = setup_strings::Call(index);
  if (!smbios::SameText(c.Name, "Setup")) check.Fail().Str("call ").Dec(index).Str(" named \"").Str(c.Name).Char('"');
  if (c.StringId != id)
    check.Fail().Str("call ").Dec(index).Str(" string id ").Hex(c.StringId).Str(", expected ").Hex(id);
  // A text that was cut on recording fails even if the part that was kept matches.
  if (c.Cut || !smbios::SameText(c.Text, text))
    check.Fail().Str("call ").Dec(index).Str(" text \"").Str(c.Text).Str("\", expected \"").Str(text).Char('"');
  if (c.Tpl != TPL_CALLBACK) check.Fail().Str("call ").Dec(index).Str(" at TPL ").Dec(c.Tpl);
}

}  // namespace

void RunSetupLabel(RunContext& run) {
  Check notified("setup-label-notification");
  Check strings("setup-label-strings");
  Line why;
  if (!ecam::Open(why)) {
    notified.Fail().Str("board configuration window: ").Append(why);
    // Both checks are finished on this path too, so that the strings check still appears in the
    // results, as failed.
    strings.Fail().Str("not run");
    notified.Finish();
    strings.Finish();
    return;
  }
  // The riser is read while the window is open. The result stays in `run`, where RunFixup takes
  // the code for its expectation, so this stage has to come before that one.
  run.Riser = model::ReadRiser();
  DescribeRiser(run.Riser);

  // The marks are taken after the riser read, right before the installation, so that the counts
  // cover the notification alone.
  UINT32 from = trace::Count();
  UINT32 replacedBefore = setup_strings::CallCount();
  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      run.Bs->InstallProtocolInterface(&handle, &guids::kSetupString, EFI_NATIVE_INTERFACE, setup_strings::Interface());
  ecam::Close();
  if (EFI_ERROR(status)) notified.Fail().Str("installing SetupStringProtocol returned ").Hex(status);

  // LocateProtocol finds the interface, then the event is closed.
  ExpectCallCount(notified, from, 2);
  ExpectTpl(notified, from, TPL_CALLBACK);
  if (const ServiceCall* c = ExpectCall(notified, from, Service::LocateProtocol)) {
    ExpectStatus(notified, *c, EFI_SUCCESS);
    if (!uefi::SameGuid(c->Guid, guids::kSetupString)) notified.Fail().Str("looked up ").Guid(c->Guid);
    if (c->Arg[0] != 0) notified.Fail().Str("a registration key was passed");
    if (c->Out != reinterpret_cast<UINTN>(setup_strings::Interface())) notified.Fail().Str("found another interface");
  }
  // The position matters as well as the service: index `from` must be the lookup and `from + 1`
  // the close.
  if (const ServiceCall* c = ExpectCall(notified, from + 1, Service::CloseEvent)) {
    ExpectStatus(notified, *c, EFI_SUCCESS);
    if (c->Arg[0] != reinterpret_cast<UINTN>(run.Setup.SetupStringEvent)) notified.Fail().Str("closed another event");
  }
  notified.Finish();

  model::Label label = model::LabelFor(run.Riser.Code);
  UINT32 made = setup_strings::CallCount() - replacedBefore;
  // A riser code without a label must leave Setup alone; either label takes two replacements, one
  // for the option's name and one for its help text.
  UINT32 expected = label == model::Label::None ? 0 : 2;
  if (made != expected) {
    strings.Fail()
        .Dec(made)
        .Str(" ReplaceSetupString calls for riser code ")
        .Hex(run.Riser.Code, 2)
        .Str(", expected ")
        .Dec(expected);
  } else if (expected == 2) {
    // Reached only when exactly two calls were made, so both indices exist. The order is fixed:
    // with 3 earlier calls, call 3 must carry the name under 0x19F2 and call 4 the help under
    // 0x19F3.
    ExpectReplacement(strings, replacedBefore, 0x19F2, model::LabelOptionName(label));
    ExpectReplacement(strings, replacedBefore + 1, 0x19F3, model::LabelOptionHelp(label));
  }
  strings.Finish();
}
