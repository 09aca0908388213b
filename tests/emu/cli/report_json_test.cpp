// The report's JSON document on boots with injected statuses: every status
// a name or a hex string that reads back as written, whatever its value.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "emu/boot/board_boot.hpp"
#include "emu/cli/report_format.hpp"
#include "emu/cli/trace_filter.hpp"
#include "firmware_fixture.hpp"

namespace emu::test {
namespace {

// The status of the phase's first trace entry that calls `service`.
std::string firstStatusOf(const nlohmann::json& doc, const char* phase, const std::string& service) {
  for (const auto& e : doc["trace"])
    if (e["phase"] == phase && e.contains("call") && e["call"] == service) return e["status"].get<std::string>();
  return "(no call of " + service + ")";
}

TEST(ReportJson, InjectedStatusesReadBackAsWritten) {
  struct Case {
    bool pei;
    const char* service;
    std::uint64_t status;
    const char* written;
  };
  const Case cases[] = {
      {false, "LocateProtocol", 0x8000000000000077ull, "0x8000000000000077"},
      {false, "LocateProtocol", efi64::kNotFound, "EFI_NOT_FOUND"},
      {false, "LocateProtocol", 0x8000000000000006ull, "EFI_NOT_READY"},
      {false, "AllocatePool", efi64::kOutOfResources, "EFI_OUT_OF_RESOURCES"},
      {false, "LocateProtocol", 0x0000000000000042ull, "0x42"},
      {true, "LocatePpi", 0x80000077ull, "0x80000077"},
      {true, "LocatePpi", efi32::kNotFound, "EFI_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    BootFaults faults;
    (c.pei ? faults.pei : faults.dxe).push_back({c.service, 1, c.status, false});
    const BootReport report = bootBoard(defaultBoard(), BootOptions{imageDir()}, faults);
    const std::string text = formatReportJson(report, TraceFilter{});
    const auto doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["format"], kReportJsonFormat);
    EXPECT_EQ(firstStatusOf(doc, c.pei ? "PEI" : "DXE", c.service), c.written);
  }
}

// Every service a boot calls is a word of --trace-filter that selects it.
TEST(ReportJson, EveryCalledServiceIsAFilterWord) {
  const BootReport report = bootBoard(defaultBoard(), BootOptions{imageDir()});
  const auto calls = report.log.serviceCalls();
  ASSERT_FALSE(calls.empty());
  for (const ServiceCall& c : calls) {
    SCOPED_TRACE(c.name);
    const TraceFilter filter = TraceFilter::parse(c.name);
    EXPECT_TRUE(filter.selects(c));
    EXPECT_FALSE(filter.selects(DeviceAccess{}));
  }
}

}  // namespace
}  // namespace emu::test
