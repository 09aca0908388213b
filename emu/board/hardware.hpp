// The device models of one board, on one bus: ECAM with the LPC/eSPI
// bridge, the NICs' bridges and I210 functions; the I210 memory windows; the
// GPIO communities and the lane registers in the private register window
// (the whole 16 MiB window is reserved on the bus, so an access to a port
// that no model claims is logged as unclaimed rather than faulting).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "emu/board/board.hpp"
#include "emu/hw/bus.hpp"
#include "emu/hw/gpio.hpp"
#include "emu/hw/i210.hpp"
#include "emu/hw/lanes.hpp"
#include "emu/hw/pci.hpp"
#include "emu/log.hpp"

namespace emu {

struct NicHardware {
  NicDescription description;
  PciBridge* bridge = nullptr;       // always present
  I210Function* function = nullptr;  // nullptr when the board says present = false
  I210Memory* memory = nullptr;      // likewise
};

class BoardHardware {
 public:
  BoardHardware(const Board& board, EventLog& log);
  BoardHardware(const BoardHardware&) = delete;
  BoardHardware& operator=(const BoardHardware&) = delete;

  Bus& bus() { return bus_; }
  Ecam& ecam() { return *ecam_; }
  LpcBridge& lpc() { return *lpc_; }
  GpioCommunities& gpio() { return *gpio_; }
  LaneRegisters& lanes() { return *lanes_; }
  std::vector<NicHardware>& nics() { return nics_; }
  const NicHardware* nicForSelector(std::uint32_t selector) const;

 private:
  Bus bus_;
  Ecam* ecam_ = nullptr;
  LpcBridge* lpc_ = nullptr;
  GpioCommunities* gpio_ = nullptr;
  LaneRegisters* lanes_ = nullptr;
  std::vector<NicHardware> nics_;
};

std::unique_ptr<BoardHardware> buildHardware(const Board& board, EventLog& log);

}  // namespace emu
