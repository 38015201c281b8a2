// The bus wires between I2C1 and its devices: devices by address, the byte count of the running
// transaction, the injected faults (NACK at byte N, a slave holding SDA low), and START and STOP
// conditions made by toggling the pins as GPIOs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "vb/bus.h"

namespace vb {

struct BoardCore;

// Devices are held by pointer: a snapshot restores them into the board it was taken from (the
// board's own panel is named apart, so that any board of the same make can take it).
struct I2cBusVars {
  std::map<uint8_t, I2cDevice*> devices_;
  I2cDevice* selected_ = nullptr;
  unsigned index_ = 0;
  std::optional<unsigned> nack_index_;
  bool nack_every_ = false;
  bool holding_ = false;
  std::optional<unsigned> release_after_;
  unsigned pulses_ = 0;
  bool scl_ = true;
  bool sda_ = true;
};

class I2cBus : private I2cBusVars {
 public:
  explicit I2cBus(BoardCore& board) : board_(board) {}

  void attach(uint8_t address7, I2cDevice* device) { devices_[address7] = device; }
  void detach(uint8_t address7);

  // The steps of a transaction, as I2C1 puts them on the wires.
  void start();
  bool address(uint8_t byte);  // byte 0 of the transaction; true = ACK
  bool write(uint8_t byte);    // bytes 1, 2, ...; true = ACK
  void stop();

  // Faults.
  void nack_at(unsigned index, bool every) {
    nack_index_ = index;
    nack_every_ = every;
  }
  void hold_sda(std::optional<unsigned> release_after_scl_pulses);
  bool sda_held() const { return holding_; }
  void clear_faults();

  // The wire levels changed (GPIO use of the pins, or a device letting go).
  void wires_changed(bool scl, bool sda);

  // What the bus is at one instant; `own` (the board's panel) is kept as a null device and
  // given back as `own` on restore.
  struct State {
    I2cBusVars vars;
    bool selected_own = false;
  };
  State save(const I2cDevice* own) const;
  void restore(const State& s, I2cDevice* own);

 private:
  bool injected_nack(unsigned index);
  void release_sda();

  BoardCore& board_;
};

}  // namespace vb
