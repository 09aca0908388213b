/*
 * Builds one board's device models on a single bus and wires them together from the board
 * description. ECAM comes first because the LPC bridge, the NIC bridges and the I210 functions
 * attach to it. The pointers kept here do not own their models, so they are good only while this
 * object and its bus live.
 */
#include "emu/board/hardware.hpp"

namespace emu {

BoardHardware::BoardHardware(const Board& board, EventLog& log) : bus_(log) {
  ecam_ = &bus_.emplace<Ecam>();
  lpc_ = &ecam_->attach(kLpcBridgeBdf, std::make_unique<LpcBridge>(board.chipsetDeviceId));

  for (const NicDescription& n : board.nics) {
    NicHardware hw;
    hw.description = n;
    hw.bridge = &ecam_->attach(n.bridge, std::make_unique<PciBridge>(n.bridge, n.secondaryBus, n.subordinateBus));
    // A NIC marked absent still gets its bridge and its entry in the list, with function and
    // memory left null, so callers must test both.
    if (n.present) {
      I210Config c;
      c.vendorId = n.vendorId;
      c.deviceId = n.deviceId;
      c.bar0 = n.bar0;
      c.mac = n.mac;
      c.command = n.command;
      hw.function = &ecam_->attach(n.location(), std::make_unique<I210Function>(n.location(), c));
      hw.memory = &bus_.emplace<I210Memory>(*hw.function, n.mac);
    }
    nics_.push_back(hw);
  }

  gpio_ = &bus_.emplace<GpioCommunities>(board.chipsetDeviceId, board.padDw0Default);
  for (unsigned i = 0; i < kRiserPadCount; ++i) {
    gpio_->setPadOwner(PadSeries::H, kRiserPadGroup, i, board.riserPads[i].owner);
    gpio_->setPadLevel(PadSeries::H, kRiserPadGroup, i, board.riserPads[i].level != 0);
  }
  // Runs after the riser loop, so a setting for the same pad is applied later; fields the board
  // leaves out are not touched.
  for (const PadSetting& p : board.pads) {
    if (p.dw0) gpio_->setPadDw0(p.series, p.group, p.pad, *p.dw0);
    if (p.level) gpio_->setPadLevel(p.series, p.group, p.pad, *p.level != 0);
    if (p.owner) gpio_->setPadOwner(p.series, p.group, p.pad, *p.owner);
  }
  for (const GpioRegisterSetting& r : board.gpioRegisters) gpio_->setRegister(r.port, r.offset, r.value);

  lanes_ = &bus_.emplace<LaneRegisters>();
  bus_.reserve({kSidebandBase, kSidebandSize});
}

// With duplicate selectors the first NIC wins; an unknown selector gives null.
const NicHardware* BoardHardware::nicForSelector(std::uint32_t selector) const {
  for (const NicHardware& n : nics_)
    if (n.description.selector == selector) return &n;
  return nullptr;
}

std::unique_ptr<BoardHardware> buildHardware(const Board& board, EventLog& log) {
  return std::make_unique<BoardHardware>(board, log);
}

}  // namespace emu
