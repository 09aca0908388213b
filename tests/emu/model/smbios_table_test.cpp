/*
 * Builds SMBIOS records byte by byte and checks how SmbiosTable parses, serializes, looks up and
 * edits them. Small builders produce single records, and sampleDump joins ten of them into the
 * dump that several tests parse. Those tests then edit by handle and read back by index or by type
 * and instance, so the positions and handles in sampleDump reappear as literals in their
 * expectations. Each test builds its own table, and a change to the sample's order or handles must
 * be carried through to them.
 */
#include "emu/model/smbios_table.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace emu {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Offsets are written as in the whole structure, less the 4 header bytes that smbios::make puts in
// front: 0x10 - 4 is index 12 of f. The formatted area is 0x28 bytes with its header.
Bytes type17(std::uint16_t handle, const std::string& locator) {
  Bytes f(0x28 - 4, 0);
  f[0x10 - 4] = 2;  // Device Locator is string 2
  // Offset 0x11 names string 1, the "BANK ..." text. The two strings differ so that a label taken
  // from the wrong one shows up in the tests.
  f[0x11 - 4] = 1;
  return smbios::make(17, handle, f, {"BANK " + locator, locator});
}
// The designation is string 1, named by f[0], which is offset 4 of the finished record.
Bytes type9(std::uint16_t handle, const std::string& designation) {
  Bytes f(0x11 - 4, 0);
  f[0] = 1;
  return smbios::make(9, handle, f, {designation});
}
// The device count is stored little-endian at offsets 0x0D and 0x0E, so 4 becomes 04 00. With no
// strings the record takes 0x17 formatted bytes plus two NULs, 0x19 in all; the malformed-dump
// cases rely on that size for their offsets.
Bytes type16(std::uint16_t handle, std::uint16_t devices) {
  Bytes f(0x17 - 4, 0);
  f[0x0D - 4] = static_cast<std::uint8_t>(devices);
  f[0x0E - 4] = static_cast<std::uint8_t>(devices >> 8);
  return smbios::make(16, handle, f, {});
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Indexes follow this order: 0 is type 0, 1 the type 16 record, 2 to 5 the DIMMs, 6 to 8 the slots
// and 9 the End-of-Table record. Handles are deliberately not equal to indexes, so mixing up the
// two fails a test.
Bytes sampleDump() {
  return concat({smbios::make(0, 0x0000, Bytes{1, 2, 0, 0xF0, 3, 0xFF}, {"Vendor", "1.0", "01/01/2024"}),
                 type16(0x0010, 4), type17(0x0011, "DIMMA1"), type17(0x0012, "DIMMA2"), type17(0x0013, "DIMMB1"),
                 type17(0x0014, "DIMMB2"), type9(0x0020, "SLOT1"), type9(0x0021, "SLOT2"), type9(0x0022, "SLOT3"),
                 smbios::make(127, 0x0030, {}, {})});
}

TEST(SmbiosStructure, MakeAndFields) {
  Bytes s = smbios::make(0, 0x1234, Bytes{1, 2}, {"abc", "de"});
  // Length is 6, the 4-byte header plus two data bytes, and leaves the strings out. Handle 0x1234
  // is stored low byte first. Each string ends in a NUL, and one more NUL closes the set.
  EXPECT_EQ(s, (Bytes{0, 6, 0x34, 0x12, 1, 2, 'a', 'b', 'c', 0, 'd', 'e', 0, 0}));
  EXPECT_EQ(smbios::handle(s), 0x1234);
  EXPECT_EQ(smbios::string(s, 2), "de");
  // String numbers start at 1. Number 0 and a number past the last string both give no value
  // rather than an empty string.
  EXPECT_FALSE(smbios::string(s, 0));
  EXPECT_FALSE(smbios::string(s, 3));
  Bytes empty = smbios::make(127, 7, {}, {});
  // Without strings the set is still two NULs, so the smallest record is 6 bytes although its
  // Length says 4.
  EXPECT_EQ(empty, (Bytes{127, 4, 7, 0, 0, 0}));
  EXPECT_FALSE(smbios::string(empty, 1));
  // The label of a type 17 record is its locator, string 2, and not the first string "BANK
  // DIMMA2".
  EXPECT_EQ(smbios::label(type17(1, "DIMMA2")), "DIMMA2");
  EXPECT_EQ(smbios::label(type9(1, "SLOT2")), "SLOT2");
  // 252 bytes plus the 4-byte header make 256, one more than the single Length byte can hold.
  EXPECT_THROW(smbios::make(1, 0, Bytes(252, 0), {}), SmbiosError);
  // An empty string would put its NUL where the end of the set is expected, so it cannot be
  // stored.
  EXPECT_THROW(smbios::make(1, 0, {}, {""}), SmbiosError);
}

TEST(SmbiosTable, DumpRoundTrips) {
  Bytes dump = sampleDump();
  SmbiosTable t = SmbiosTable::parse(dump);
  EXPECT_EQ(t.size(), 10u);
  // The comparison is byte for byte, so parsing may not normalize or drop anything in a
  // well-formed dump.
  EXPECT_EQ(t.serialize(), dump);
  EXPECT_EQ(smbios::type(*t.readByIndex(0)), 0);
  EXPECT_EQ(smbios::strings(*t.readByIndex(0)), (std::vector<std::string>{"Vendor", "1.0", "01/01/2024"}));
  EXPECT_EQ(smbios::type(*t.readByIndex(9)), 127);
  // Parsed again from its own serialization: the same records.
  EXPECT_EQ(SmbiosTable::parse(t.serialize()).records(), t.records());
}

TEST(SmbiosTable, LoadsADumpFile) {
  auto path = std::filesystem::temp_directory_path() / "smbios_table_test_DMI";
  Bytes dump = sampleDump();
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before load opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
  SmbiosTable t = SmbiosTable::load(path);
  EXPECT_EQ(t.serialize(), dump);
  // Removing the file cleans up and also sets up the next check: loading a path that does not
  // exist throws SmbiosError.
  std::filesystem::remove(path);
  EXPECT_THROW(SmbiosTable::load(path), SmbiosError);
}

// A type 127 record does not stop the parser; what follows it decides. Another record is kept,
// while a run of zeros is skipped, also when a further record stands between the End-of-Table
// record and the zeros. Zeros with no type 127 record before them are an error, as the
// malformed-dump test shows.
TEST(SmbiosTable, RecordsAfterEndOfTableAreKeptAndPaddingIgnored) {
  Bytes dump = concat({type16(1, 4), smbios::make(127, 2, {}, {}), type9(3, "AFTER")});
  SmbiosTable t = SmbiosTable::parse(dump);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(smbios::label(*t.readByIndex(2)), "AFTER");
  Bytes padded = concat({type16(1, 4), smbios::make(127, 2, {}, {}), Bytes(16, 0)});
  EXPECT_EQ(SmbiosTable::parse(padded).size(), 2u);
  Bytes recordThenPadding = concat({type16(1, 4), smbios::make(127, 2, {}, {}), type9(3, "AFTER"), Bytes(16, 0)});
  EXPECT_EQ(SmbiosTable::parse(recordThenPadding).size(), 3u);
}

// Covers the upper limit of the 16-bit handle and index space. Here each index equals its handle,
// so index 0xFFFF must still work as an ordinary value and not as a marker for "none".
TEST(SmbiosTable, EveryHandleOnceFillsTheTable) {
  // Handles 0 to 0xFFFE, then the End-of-Table record with 0xFFFF: all
  // 65536 handles, each once.
  Bytes dump;
  for (unsigned h = 0; h < 0xFFFF; ++h) {
    Bytes r = smbios::make(1, static_cast<std::uint16_t>(h), {}, {});
    dump.insert(dump.end(), r.begin(), r.end());
  }
  // 65535 records of 6 bytes each put the End-of-Table record at 0x5FFFA. It is 6 bytes long too,
  // so an extra record starts at 0x60000, the offset expected in the error below.
  const std::size_t endOfTable = dump.size();
  Bytes end = smbios::make(127, 0xFFFF, {}, {});
  dump.insert(dump.end(), end.begin(), end.end());
  SmbiosTable t = SmbiosTable::parse(dump);
  EXPECT_EQ(t.size(), 0x10000u);
  EXPECT_EQ(t.indexOfHandle(0xFFFF), 0xFFFF);
  EXPECT_EQ(smbios::handle(*t.readByIndex(0x1234)), 0x1234);

  // One more record after the End-of-Table record: every handle is taken.
  for (std::uint16_t h : {std::uint16_t{0}, std::uint16_t{0xFFFF}}) {
    Bytes more = dump;
    Bytes r = smbios::make(9, h, {}, {});
    more.insert(more.end(), r.begin(), r.end());
    try {
      SmbiosTable::parse(more, "dump");
      ADD_FAILURE() << "accepted handle " << h;
    } catch (const SmbiosError& e) {
      char expected[80];
      std::snprintf(expected, sizeof expected, "offset 0x%zX: structure type 9: duplicate handle 0x%04X",
                    endOfTable + 6, h);
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
  }
}

// One refused input. The message is matched as a substring, so most cases leave out the source
// name in front; what only labels the failing case in the test output.
struct BadDump {
  const char* what;
  Bytes dump;
  const char* message;
};

// Errors carry the offset where the bad structure starts, not where the parser gave up. Offset
// 0x19 in several cases is the first byte after a type 16 record of 0x17 formatted bytes and two
// NULs.
TEST(SmbiosTable, MalformedDumpsAreRefusedWithAClearError) {
  const BadDump cases[] = {
      {"empty", {}, "dump: empty SMBIOS table dump"},
      {"truncated header", {0, 0x1A}, "dump: offset 0x0: truncated structure header (2 bytes left, 4 needed)"},
      {"length below 4", concat({type16(1, 4), Bytes{1, 2, 0, 0, 0, 0}}),
       "offset 0x19: structure type 1: Length 2 below the 4-byte header"},
      {"formatted area past the end", Bytes{1, 0x1B, 1, 0, 0, 0},
       "offset 0x0: structure type 1: formatted area of 27 bytes runs past the end (6 bytes left)"},
      {"unterminated strings", Bytes{1, 5, 1, 0, 1, 'a', 'b', 0},
       "offset 0x0: structure type 1 handle 0x0001: string set not ended by a double NUL"},
      {"duplicate handle", concat({type16(7, 4), type9(7, "X")}),
       "offset 0x19: structure type 9: duplicate handle 0x0007"},
      {"zero padding without End-of-Table", concat({type16(1, 4), Bytes(8, 0)}),
       "offset 0x19: structure type 0: Length 0 below the 4-byte header"},
  };
  for (const BadDump& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      SmbiosTable::parse(c.dump, "dump");
      ADD_FAILURE() << "accepted";
    } catch (const SmbiosError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // Searching backwards from position 0 can match only at the very start, so this checks that
      // the error begins with the source name passed to parse.
      EXPECT_EQ(std::string(e.what()).rfind("dump: ", 0), 0u) << e.what();
    }
  }
}

// An index is never handed to another record: a deletion leaves a hole instead of shifting later
// records down. size counts the records left, 10 - 2 = 8, while indexCount still counts the holes,
// 10, and is therefore the next index append gives out.
TEST(SmbiosTable, IndexStaysBoundAfterDeletion) {
  SmbiosTable t = SmbiosTable::parse(sampleDump());
  ASSERT_EQ(t.remove(0x0012), SmbiosEditStatus::Ok);      // DIMMA2 at index 3
  EXPECT_FALSE(t.readByIndex(3));                         // reads as an error
  EXPECT_EQ(smbios::label(*t.readByIndex(4)), "DIMMB1");  // the next index is the next record
  EXPECT_EQ(smbios::label(*t.readByIndex(2)), "DIMMA1");
  ASSERT_EQ(t.remove(0x0014), SmbiosEditStatus::Ok);
  EXPECT_FALSE(t.readByIndex(5));
  EXPECT_EQ(smbios::type(*t.readByIndex(9)), 127);
  EXPECT_FALSE(t.readByIndex(10));  // past the end
  EXPECT_FALSE(t.readByIndex(0xFFFF));
  EXPECT_EQ(t.size(), 8u);
  EXPECT_EQ(t.indexCount(), 10u);
  // Appended records take new indexes at the end.
  EXPECT_EQ(t.append(type9(0x0040, "LATE")), 10u);
  EXPECT_EQ(smbios::label(*t.readByIndex(10)), "LATE");
  EXPECT_EQ(t.remove(0x0012), SmbiosEditStatus::NotFound);  // already gone
}

// Instances are numbered from 1 among the remaining records of a type, so unlike indexes they
// shift when a record is deleted. Code that deletes several instances must work from the highest
// down or look them up again.
TEST(SmbiosTable, ReadByTypeNumbersRemainingRecords) {
  SmbiosTable t = SmbiosTable::parse(sampleDump());
  EXPECT_EQ(smbios::label(*t.readByType(9, 1)), "SLOT1");
  EXPECT_EQ(smbios::label(*t.readByType(9, 3)), "SLOT3");
  EXPECT_FALSE(t.readByType(9, 0));
  EXPECT_FALSE(t.readByType(9, 4));
  EXPECT_FALSE(t.readByType(4, 1));
  // Delete the higher instance first, then the lower: 3 then 1 leaves SLOT2.
  t.remove(smbios::handle(*t.readByType(9, 3)));
  t.remove(smbios::handle(*t.readByType(9, 1)));
  EXPECT_EQ(smbios::label(*t.readByType(9, 1)), "SLOT2");
  EXPECT_FALSE(t.readByType(9, 2));
  EXPECT_EQ(t.countType(9), 1u);
  // Deleting instance 1 first renumbers: instance 2 is then SLOT3.
  SmbiosTable u = SmbiosTable::parse(sampleDump());
  u.remove(0x0020);
  EXPECT_EQ(smbios::label(*u.readByType(9, 2)), "SLOT3");
  EXPECT_EQ(smbios::label(*u.readByType(17, 4)), "DIMMB2");
}

TEST(SmbiosTable, WriteReplacesByHandleAndRecordsTheChange) {
  SmbiosTable t = SmbiosTable::parse(sampleDump());
  // A copy is edited, so the table stays unchanged until write is called.
  Bytes r = *t.readByIndex(1);
  r[0x0D] = 2;
  EXPECT_EQ(t.write(0x0010, r), SmbiosEditStatus::Ok);
  EXPECT_EQ(*t.readByIndex(1), r);
  // Handle 0x0099 differs from the one inside r as well, yet the answer is NotFound: the lookup
  // takes precedence over the comparison. With 0x0011, which exists, the 0x0010 inside r gives
  // HandleMismatch.
  EXPECT_EQ(t.write(0x0099, r), SmbiosEditStatus::NotFound);
  EXPECT_EQ(t.write(0x0011, r), SmbiosEditStatus::HandleMismatch);
  // Dropping the last byte leaves one NUL where two must close the record. The trailing case below
  // adds a byte after them; a write must be exactly one whole structure.
  Bytes truncated(r.begin(), r.end() - 1);
  EXPECT_EQ(t.write(0x0010, truncated), SmbiosEditStatus::Malformed);
  Bytes trailing = r;
  trailing.push_back(0);
  EXPECT_EQ(t.write(0x0010, trailing), SmbiosEditStatus::Malformed);
  t.remove(0x0012);
  t.remove(smbios::handle(*t.readByType(9, 3)));
  auto& c = t.changes();
  // Only the one successful write and the two deletions are listed, in the order they were made.
  // The four refused writes leave no entry.
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, SmbiosChangeKind::Write);
  EXPECT_EQ(c[0].type, 16);
  EXPECT_EQ(c[0].handle, 0x0010);
  EXPECT_EQ(c[0].index, 1);
  EXPECT_EQ(c[0].before[0x0D], 4);
  EXPECT_EQ(c[0].after[0x0D], 2);
  EXPECT_EQ(c[1].kind, SmbiosChangeKind::Delete);
  EXPECT_EQ(c[1].type, 17);
  EXPECT_EQ(c[1].handle, 0x0012);
  // The label is kept in the change entry, so a deleted record can still be named after the table
  // no longer returns it.
  EXPECT_EQ(c[1].label, "DIMMA2");
  EXPECT_EQ(c[2].type, 9);
  EXPECT_EQ(c[2].label, "SLOT3");
}

// A write may give a record another type: it then counts among the
// instances of its new type, in index order, and no longer among the old.
TEST(SmbiosTable, WriteOfAnotherTypeMovesTheRecordBetweenInstances) {
  SmbiosTable t = SmbiosTable::parse(sampleDump());
  Bytes slot = type9(0x0012, "SLOT0");  // index 3, a Memory Device so far
  EXPECT_EQ(t.write(0x0012, slot), SmbiosEditStatus::Ok);
  EXPECT_EQ(t.countType(17), 3u);
  EXPECT_EQ(t.countType(9), 4u);
  // Index 3 lies before the slots at 6 to 8, so the rewritten record becomes instance 1 and SLOT1
  // moves to 2. Among type 17, DIMMB1 moves up from instance 3 to 2.
  EXPECT_EQ(smbios::label(*t.readByType(9, 1)), "SLOT0");
  EXPECT_EQ(smbios::label(*t.readByType(9, 2)), "SLOT1");
  EXPECT_EQ(smbios::label(*t.readByType(17, 2)), "DIMMB1");
  EXPECT_EQ(t.remove(0x0012), SmbiosEditStatus::Ok);
  EXPECT_EQ(t.countType(9), 3u);
  EXPECT_EQ(smbios::label(*t.readByType(9, 1)), "SLOT1");
  EXPECT_EQ(t.size(), 9u);
}

// Records handed out as they stand may share a handle: the lowest remaining
// index answers for it, as a walk in index order would find it.
TEST(SmbiosTable, RawRecordsSharingAHandleAnswerInIndexOrder) {
  SmbiosTable t;
  // Five formatted bytes with no string set behind them, a form that append refuses; appendRaw
  // takes it unchecked. The last byte tells the two records apart.
  const Bytes first{9, 0x05, 0x40, 0x00, 0x01};
  const Bytes second{9, 0x05, 0x40, 0x00, 0x02};
  t.appendRaw(first);
  t.appendRaw(second);
  EXPECT_EQ(t.indexOfHandle(0x0040), 0);
  EXPECT_EQ(*t.findHandle(0x0040), first);
  // Removal takes only the lowest index holding the handle. The next lookup must then find index
  // 1, so the table may not forget the handle while another record still uses it.
  EXPECT_EQ(t.remove(0x0040), SmbiosEditStatus::Ok);
  EXPECT_EQ(t.indexOfHandle(0x0040), 1);
  EXPECT_EQ(*t.readByType(9, 1), second);
  EXPECT_EQ(t.remove(0x0040), SmbiosEditStatus::Ok);
  EXPECT_FALSE(t.indexOfHandle(0x0040));
  EXPECT_EQ(t.remove(0x0040), SmbiosEditStatus::NotFound);
  EXPECT_EQ(t.size(), 0u);
}

TEST(SmbiosTable, AppendRefusesMalformedAndDuplicateRecords) {
  SmbiosTable t;
  t.append(type16(1, 4));
  EXPECT_THROW(t.append(type9(1, "X")), SmbiosError);
  // This record has one NUL where two are needed, and the next one has a byte too many. A refused
  // append must leave the table as it was, which the final size confirms.
  EXPECT_THROW(t.append(Bytes{9, 4, 2, 0, 0}), SmbiosError);
  EXPECT_THROW(t.append(Bytes{9, 4, 2, 0, 0, 0, 0}), SmbiosError);
  EXPECT_EQ(t.size(), 1u);
}

}  // namespace
}  // namespace emu
