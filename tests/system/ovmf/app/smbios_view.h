// A summary of every record of an SMBIOS table, taken through the
// firmware's protocol or from the published structure table, so that two
// moments or two views can be compared record by record.
#pragma once
#include "console.h"
#include "smbios_record.h"
#include "uefi_protocols.h"

struct RecordView {
  UINT16 Handle;
  UINT8 Type;
  UINT16 Size;
  UINT32 Print;        // fingerprint of the bytes with the handle field
  UINT16 DeviceCount;  // type 16: the Number of Memory Devices
  char Label[24];      // type 17: Device Locator; type 9: Slot Designation
};

struct TableView {
  static constexpr UINT32 kCapacity = 96;
  RecordView Records[kCapacity];
  UINT32 Count = 0;
  bool Overflow = false;

  const RecordView* Find(UINT16 handle) const;
  const RecordView* FindLabel(UINT8 type, const char* label) const;
  UINT32 CountOf(UINT8 type) const;
};

// Every record that the protocol's GetNext walk yields, in its order.
void ViewThroughProtocol(EFI_SMBIOS_PROTOCOL* smbios, TableView* view);
// Every structure of the published table, End-of-Table included.
void ViewPublished(const smbios::PublishedTable& table, TableView* view);

// Every published structure but End-of-Table must be one the protocol
// reports, byte for byte, and the other way round; the published table ends
// with End-of-Table.
void ExpectSameRecords(Check& check, const TableView& published, const TableView& protocol);
