#include "vb/cpu_costs.h"

#include "vb/memory_map.h"

namespace vb {
namespace {

// Measured on the chip image (pelkin.elf) with bench/emu_bench's BM_FirmwareCosts.
// pass_insns 496, less its 6 reads of 8 cycles, over its 4 changes of port (A B B B A B).
constexpr uint32_t kChipInputRead = 112;
constexpr uint32_t kChipTick = 8;        // tick_insns
constexpr uint32_t kChipFrame = 11'409;  // frame_insns
constexpr uint32_t kChipStartup = 3'625; // startup_insns

using map::is_gpio_input;
using map::is_i2c1;
using map::kI2c1Sr2;

}  // namespace

CostModel chip_costs() {
  CostModel c;
  c.input_read = kChipInputRead;
  c.tick = kChipTick;
  c.frame = kChipFrame;
  c.startup = kChipStartup;
  return c;
}

void CostMeter::restart() {
  started_ = false;
  last_input_port_ = 0;
}

void CostMeter::begin(CycleClock& clock) {
  if (!started_) {
    started_ = true;
    clock.spend(model_.startup);
  }
  clock.advance(model_.register_access);
}

void CostMeter::before_read(uint32_t addr, CycleClock& clock) {
  begin(clock);
  if (model_.input_read != 0 && is_gpio_input(addr)) {
    if (addr != last_input_port_) clock.spend(model_.input_read);
    last_input_port_ = addr;
  }
  if (model_.frame != 0 && is_i2c1(addr)) {
    if (addr == kI2c1Sr2 && clock.now() - last_i2c_access_ >= model_.frame_gap) {
      clock.spend(model_.frame);
    }
    last_i2c_access_ = clock.now();
  }
}

void CostMeter::before_write(uint32_t addr, CycleClock& clock) {
  begin(clock);
  if (model_.frame != 0 && is_i2c1(addr)) last_i2c_access_ = clock.now();
}

}  // namespace vb
