// The stages of the run, in the order main() calls them. Each prints its
// own checks.
#pragma once
#include "run_context.h"

// The table that QEMU and OVMF published, before anything is added: dumped
// to the console and compared with what the SMBIOS protocol reports.
void CheckPublishedTable(RunContext& run);
// The board's memory and slot records, added through the SMBIOS protocol.
bool AddRecords(RunContext& run);
// Bridges for the port locator, the board's configuration window and the
// riser pads; then the platform interfaces that must exist before the
// driver starts.
bool PrepareMachine(RunContext& run);
bool InstallPlatformInterfaces(RunContext& run);

// Loads and starts the driver, then checks its initialization and its
// board hook table.
bool StartDriver(RunContext& run);
void CheckBoardHook(RunContext& run);

// The Setup label, the inventory fix-up and their second installations.
void RunSetupLabel(RunContext& run);
void RunFixup(RunContext& run);
void RunSecondInstallations(RunContext& run);

void RunNicAddresses(RunContext& run);
void RunReadyToBoot(RunContext& run);

// Pool balance and calls that went where they should not.
void CheckBalance(RunContext& run);
