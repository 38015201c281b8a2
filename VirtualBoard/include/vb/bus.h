// The I2C bus between I2C1 and the devices on it, and the record of what crossed it.
#pragma once

#include <cstdint>

#include "vb/time.h"

namespace vb {

// A device on the bus. The bus selects a device by the 7-bit address it was attached at, then
// passes the bytes of the transaction one at a time, each call answering the acknowledge bit.
class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // START (or repeated START) followed by this device's address; `read` is the R/W bit.
  // Returns true to acknowledge the address.
  virtual bool start(bool read) = 0;
  // One byte written by the master; returns true to acknowledge it.
  virtual bool write(uint8_t byte) = 0;
  // One byte read by the master (master receiver; the board's I2C1 model does not use it yet).
  virtual uint8_t read() { return 0xFF; }
  // STOP condition, or the master letting go of the bus in the middle of a transaction.
  virtual void stop() = 0;
};

// One entry of the bus trace. Times are when the condition or byte began and ended on the wire.
struct BusEvent {
  enum class Kind : uint8_t {
    Start,          // START condition
    RepeatedStart,  // START while the master already owned the bus
    Address,        // address byte (value includes the R/W bit), ack = acknowledged
    Data,           // data byte written by the master, ack = acknowledged
    Stop,           // STOP condition
    Release,        // I2C1 let go of the lines without a STOP (PE cleared, SWRST, reset)
  };
  Ticks begin = 0;
  Ticks end = 0;
  Kind kind = Kind::Start;
  uint8_t value = 0;
  bool ack = false;
  bool operator==(const BusEvent&) const = default;
};

const char* to_string(BusEvent::Kind kind);

}  // namespace vb
