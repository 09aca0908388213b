/*
 * Holds the recorded boot service calls against what a check expects and reports a mismatch
 * through Check::Fail. Positions are absolute indexes into the trace, so a span begins at the
 * count taken before it.
 */
#include "call_checks.h"

void ExpectTpl(Check& check, UINT32 from, EFI_TPL tpl) {
  for (UINT32 i = from; i < trace::Count(); ++i) {
    const ServiceCall& call = trace::At(i);
    if (call.Tpl != tpl) {
      Describe(check.Fail().Str("call ").Dec(i - from).Char(' '), call).Str(", expected TPL ").Dec(tpl);
      return;
    }
  }
}

const ServiceCall* ExpectCall(Check& check, UINT32 index, Service name) {
  // Tested first, because in an overflowed record a missing call would say nothing about the
  // driver.
  if (trace::Overflowed()) {
    check.Fail().Str("the call record overflowed");
    return nullptr;
  }
  if (index >= trace::Count()) {
    check.Fail().Str("no call ").Str(trace::NameOf(name)).Str(" (the driver made ").Dec(index).Str(" calls so far)");
    return nullptr;
  }
  const ServiceCall& call = trace::At(index);
  if (call.Name != name) {
    Describe(check.Fail().Str("found "), call).Str(" where ").Str(trace::NameOf(name)).Str(" was due");
    return nullptr;
  }
  return &call;
}

void ExpectCallCount(Check& check, UINT32 from, UINT32 count) {
  // Unsigned, so `from` must not exceed the current count. With from 5, count 2 and eight calls
  // recorded, made is 3 and the first extra is call 7.
  UINT32 made = trace::Count() - from;
  if (made == count) return;
  Line& why = check.Fail().Str("the driver made ").Dec(made).Str(" boot service calls, expected ").Dec(count);
  if (made > count) Describe(why.Str("; the first extra: "), trace::At(from + count));
}

void ExpectStatus(Check& check, const ServiceCall& call, EFI_STATUS status) {
  if (call.Status != status) Describe(check.Fail(), call).Str(", expected status ").Hex(status);
}

Line& Describe(Line& line, const ServiceCall& call) {
  return line.Str(trace::NameOf(call.Name)).Str(" status=").Hex(call.Status).Str(" tpl=").Dec(call.Tpl);
}
