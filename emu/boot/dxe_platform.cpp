/*
 * Sets up a 64-bit machine with boot services and the BoardDxe image, and carries out the steps of
 * the DXE phase on it. Interface models are made when first asked for and kept, so later installs
 * publish the same model and the report can read what it recorded. The board is held by reference
 * and must outlive the platform.
 */
#include "emu/boot/dxe_platform.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "board/layout.h"
#include "emu/uefi/efi.hpp"

namespace emu {

DxePlatform::DxePlatform(const Board& board, BoardHardware& hardware, EventLog& log, const std::filesystem::path& image)
    : board_(board),
      machine_(std::make_unique<Machine>(Mode::X64, log, &hardware.bus())),
      bootServices_(std::make_unique<BootServices>(*machine_)),
      image_(loadImage(image, kImageBase)),
      smbios_(board.smbios) {
  if (!image_.is64 || image_.isTe) throw ImageError(image.string() + ": not a PE32+ x64 image");
  machine_->mapImage(image_);
  imageHandle_ = bootServices_->newHandle();
}

std::uint64_t DxePlatform::start() {
  EventLog::Section section(machine_->log(), SectionKind::EntryPoint, machine_->describe(image_.entry));
  // Assigned only when the call returns; if the guest faults, the exception passes through and the
  // status stays empty.
  entryStatus_ = machine_->call(image_.entry, {imageHandle_, bootServices_->systemTable()});
  return *entryStatus_;
}

std::uint64_t DxePlatform::call(std::string_view name, std::vector<std::uint64_t> args) {
  return machine_->call(image_.symbol(name), std::move(args));
}

InterfaceModel& DxePlatform::model(PlatformInterface which) {
  // The lookup creates an empty slot on first use. If make throws, the slot stays empty and the
  // next call tries again.
  std::unique_ptr<InterfaceModel>& model = models_[which];
  if (!model) {
    InterfaceInputs inputs{*machine_, smbios_, board_.setupStrings, {}};
    // Keyed by selector, so a repeated selector keeps the last NIC's bridge.
    for (const NicDescription& nic : board_.nics) inputs.nicBridges[nic.selector] = nic.bridge.code();
    model = platformInterface(which).make(inputs);
  }
  return *model;
}

std::uint64_t DxePlatform::install(PlatformInterface which) {
  return bootServices_->installProtocol(platformInterfaceGuid(which), model(which).address());
}

std::optional<NicAddressReport> DxePlatform::callGetOnboardNicAddresses() {
  auto hook = bootServices_->locateProtocol(Guid::from(board::kBoardHookProtocolGuid));
  if (!hook) return std::nullopt;
  // The hook is read as a table of function addresses, and this entry is the one called below.
  std::uint64_t slot = machine_->read64(*hook + board::kBoardHookNicSlot * board::kBoardHookProtocolSlotSize);

  NicAddressReport report;
  std::uint64_t first = machine_->allocatePool(report.first.size(), efi::kEfiBootServicesData, "consumer");
  std::uint64_t second = machine_->allocatePool(report.second.size(), efi::kEfiBootServicesData, "consumer");
  // Both buffers are filled whole, so any byte the driver did not write comes back as 0xA5.
  report.first.fill(kConsumerPattern);
  report.second.fill(kConsumerPattern);
  machine_->write(first, report.first);
  machine_->write(second, report.second);
  {
    EventLog::Section section(
        machine_->log(), SectionKind::BoardHookCall,
        fmt::format("BoardHookProtocol slot {} (GetOnboardNicAddresses)", board::kBoardHookNicSlot));
    report.status = machine_->call(slot, {first, second});
  }
  // Copied out before the buffers are freed, because the report outlives them.
  auto a = machine_->read(first, report.first.size());
  auto b = machine_->read(second, report.second.size());
  std::copy(a.begin(), a.end(), report.first.begin());
  std::copy(b.begin(), b.end(), report.second.begin());
  machine_->freePool(first);
  machine_->freePool(second);
  return report;
}

void DxePlatform::signalReadyToBoot() { bootServices_->signalEventGroup(guids::kReadyToBoot); }

void DxePlatform::runStep(const BootStep& step) {
  switch (step.kind) {
    case BootStepKind::LoadBoardDxe: start(); break;
    case BootStepKind::Install: install(step.interface); break;
    // The returned buffers are dropped here; a caller that needs them must call the method itself.
    case BootStepKind::CallGetOnboardNicAddresses: callGetOnboardNicAddresses(); break;
    case BootStepKind::SignalReadyToBoot: signalReadyToBoot(); break;
  }
}

}  // namespace emu
