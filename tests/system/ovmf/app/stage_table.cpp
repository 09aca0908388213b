// The SMBIOS table before the run changes it, and the board's records.
#include "smbios_dump.h"
#include "stages.h"

namespace {

// Prints the view's records on one line as type@handle pairs, in the order the view holds them, so
// that two views printed one after the other can be compared by eye.
void DescribeView(const char* key, const TableView& view) {
  Line line;
  Info(line, key);
  for (UINT32 i = 0; i < view.Count; ++i)
    line.Dec(view.Records[i].Type).Char('@').Hex(view.Records[i].Handle, 4).Char(' ');
  line.Emit();
}

}  // namespace

void CheckPublishedTable(RunContext& run) {
  Check found("smbios-published-table");
  smbios::PublishedTable table{};
  // Without a table there is nothing to dump or compare, so the stage ends after this one failed
  // check and smbios-protocol-view is not started.
  if (!smbios::FindPublishedTable(run.System, &table)) {
    found.Fail().Str("no SMBIOS entry point with a well-formed structure table");
    found.Finish();
    return;
  }
  Line info;
  Info(info, "published table")
      .Str(table.Smbios3 ? "SMBIOS 3 entry point" : "SMBIOS 2 entry point")
      .Str(", version ")
      .Dec(table.Major)
      .Char('.')
      .Dec(table.Minor)
      .Str(", declared ")
      .Dec(table.Declared)
      .Str(" bytes, structures ")
      .Dec(table.Length)
      .Str(" bytes");
  info.Emit();
  DumpStructureTable(table);
  found.Finish();

  Check same("smbios-protocol-view");
  TableView published, protocol;
  ViewPublished(table, &published);
  ViewThroughProtocol(run.Smbios, &protocol);
  DescribeView("published records", published);
  DescribeView("protocol records", protocol);
  Line ends;
  // For the reader of the console only: this line decides no check.
  Info(ends, "protocol lists End-of-Table").Str(protocol.CountOf(smbios::kTypeEndOfTable) != 0 ? "yes" : "no");
  ends.Emit();
  ExpectSameRecords(same, published, protocol);
  same.Finish();
}

bool AddRecords(RunContext& run) {
  Check added("board-records-added");
  Line why;
  if (!AddBoardRecords(run.Smbios, &run.Records, why)) {
    added.Fail().Append(why);
    return added.Finish();
  }
  const BoardRecords& r = run.Records;
  UINT16 all[8] = {r.MemoryArray,     r.MemoryDevice[0], r.MemoryDevice[1], r.MemoryDevice[2],
                   r.MemoryDevice[3], r.Slot[0],         r.Slot[1],         r.Slot[2]};
  // Compares each pair of handles once: j starts past i, so no handle meets itself, and eight
  // handles make 28 comparisons. Three equal handles would add three messages, one for each pair.
  // A duplicate does not end the stage, so the handles are still printed below.
  for (UINT32 i = 0; i < 8; ++i)
    for (UINT32 j = i + 1; j < 8; ++j)
      if (all[i] == all[j]) added.Fail().Str("two records got handle ").Hex(all[i], 4);
  Line info;
  Info(info, "board record handles").Str("array ").Hex(r.MemoryArray, 4).Str(", dimms");
  for (UINT16 h : r.MemoryDevice) info.Char(' ').Hex(h, 4);
  info.Str(", slots");
  for (UINT16 h : r.Slot) info.Char(' ').Hex(h, 4);
  info.Emit();
  return added.Finish();
}
