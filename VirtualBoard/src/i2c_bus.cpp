#include "i2c_bus.h"

#include "board_core.h"

namespace vb {

void I2cBus::detach(uint8_t address7) {
  auto it = devices_.find(address7);
  if (it == devices_.end()) return;
  if (selected_ == it->second) selected_ = nullptr;
  devices_.erase(it);
}

void I2cBus::start() {
  // A repeated START ends the talk with the device selected so far.
  selected_ = nullptr;
  index_ = 0;
}

bool I2cBus::injected_nack(unsigned index) {
  if (!nack_index_ || *nack_index_ != index) return false;
  if (!nack_every_) nack_index_.reset();
  return true;
}

bool I2cBus::address(uint8_t byte) {
  index_ = 0;
  selected_ = nullptr;
  if (injected_nack(0)) return false;
  auto it = devices_.find(static_cast<uint8_t>(byte >> 1));
  if (it == devices_.end()) return false;
  if (!it->second->start(byte & 1u)) return false;
  selected_ = it->second;
  return true;
}

bool I2cBus::write(uint8_t byte) {
  ++index_;
  if (selected_ == nullptr) return false;
  // An injected NACK takes priority over the device, which never sees the byte.
  if (injected_nack(index_)) return false;
  return selected_->write(byte);
}

void I2cBus::stop() {
  if (selected_ != nullptr) selected_->stop();
  selected_ = nullptr;
  index_ = 0;
}

void I2cBus::hold_sda(std::optional<unsigned> release_after_scl_pulses) {
  holding_ = true;
  release_after_ = release_after_scl_pulses;
  pulses_ = 0;
  board_.gpio[1]->set_external(7, PinDrive::Low);
}

void I2cBus::release_sda() {
  holding_ = false;
  release_after_.reset();
  board_.gpio[1]->set_external(7, PinDrive::None);
}

void I2cBus::clear_faults() {
  nack_index_.reset();
  nack_every_ = false;
  if (holding_) release_sda();
}

void I2cBus::wires_changed(bool scl, bool sda) {
  const bool scl_fell = !scl && scl_;
  const bool sda_fell = !sda && sda_, sda_rose = sda && !sda_;
  const bool scl_was_high = scl_;
  scl_ = scl;
  sda_ = sda;
  const Ticks t = board_.time();
  // Conditions made by hand: SDA falling while SCL stays high is a START, rising a STOP.
  if (scl && scl_was_high && sda_fell) {
    board_.trace({t, t, BusEvent::Kind::Start, 0, false});
    selected_ = nullptr;
    index_ = 0;
  } else if (scl && scl_was_high && sda_rose) {
    board_.trace({t, t, BusEvent::Kind::Stop, 0, false});
    stop();
  }
  // A stuck slave changes SDA only while SCL is low: it lets go at the falling edge that
  // completes the clock pulses it was waiting for.
  if (holding_ && release_after_ && scl_fell && ++pulses_ >= *release_after_) release_sda();
}

I2cBus::State I2cBus::save(const I2cDevice* own) const {
  State s{*this, selected_ != nullptr && selected_ == own};
  for (auto& [address, device] : s.vars.devices_) {
    if (device == own) device = nullptr;
  }
  if (s.selected_own) s.vars.selected_ = nullptr;
  return s;
}

void I2cBus::restore(const State& s, I2cDevice* own) {
  static_cast<I2cBusVars&>(*this) = s.vars;
  for (auto& [address, device] : devices_) {
    if (device == nullptr) device = own;
  }
  if (s.selected_own) selected_ = own;
}

}  // namespace vb
