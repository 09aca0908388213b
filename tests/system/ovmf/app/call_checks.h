// Helpers for checks over the driver's recorded boot service calls.
#pragma once
#include "console.h"
#include "service_trace.h"

// The driver's calls from `from` to now must run at `tpl`.
void ExpectTpl(Check& check, UINT32 from, EFI_TPL tpl);

// The call at `index` must exist and be of `name`; returns it or nullptr
// after reporting the mismatch.
const ServiceCall* ExpectCall(Check& check, UINT32 index, Service name);

// The driver made exactly `count` calls from `from` to now.
void ExpectCallCount(Check& check, UINT32 from, UINT32 count);

void ExpectStatus(Check& check, const ServiceCall& call, EFI_STATUS status);

// "<Service> status=0x.. at TPL n" for failure details and INFO lines.
Line& Describe(Line& line, const ServiceCall& call);
