// Bus traces as Value Change Dump files with two wires, scl and sda, that logic analyser
// software (PulseView, sigrok-cli) opens and decodes as I2C:
//
//     sigrok-cli -I vcd -i trace.vcd -P i2c:scl=scl:sda=sda -A i2c=addr-data
//
// The writer turns protocol events (START, a byte with its acknowledge, STOP) into the edges a
// master draws on the wires, one SCL clock per bit and a ninth for the acknowledge. More one-bit
// wires (the board's other signals: buttons, frame markers, the tick) may be set beside them,
// at any time not before what was last handed out (flush_before). It streams to the file as
// it goes, so a long run costs no memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelkin::session {

struct I2cEvent {
  enum class Kind : uint8_t { Start, Byte, Stop };
  Kind kind = Kind::Start;
  // When the condition or the byte's first clock may begin, in nanoseconds of virtual time.
  // An element never starts before the previous one has finished on the wires, so events that
  // arrive too close together are drawn one after the other rather than overlapping.
  uint64_t time_ns = 0;
  uint8_t value = 0;   // Byte: the eight bits sent, most significant first
  bool acked = true;   // Byte: the receiver held SDA low during the ninth clock
  // Byte: how long its nine clocks took; 0 for nine periods of VcdOptions::scl_period_ns.
  uint64_t duration_ns = 0;
};

struct VcdOptions {
  // One SCL clock; 2500 ns is the 400 kHz bus. At least 4 timescale units.
  uint64_t scl_period_ns = 2500;
  // The file's time unit: 1, 10 or 100 ns. Logic analyser software makes one sample per unit,
  // so 10 ns keeps a second of trace at 100 million samples.
  uint32_t timescale_ns = 10;
  // Names of more one-bit wires, in a scope `board` of their own; unknown (x) until first set.
  // At most 40.
  std::vector<std::string> signals = {};
};

class VcdError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class I2cVcdWriter {
 public:
  // Creates `path` and writes the header with both wires idle (high) at time 0.
  // Throws VcdError when the file cannot be created or the options are out of range.
  explicit I2cVcdWriter(const std::filesystem::path& path, const VcdOptions& options = {});
  ~I2cVcdWriter();
  I2cVcdWriter(const I2cVcdWriter&) = delete;
  I2cVcdWriter& operator=(const I2cVcdWriter&) = delete;

  // Draws one protocol element. A START while a transaction is open is a repeated START.
  void add(const I2cEvent& event);

  // Sets both wires to the given levels at `time_ns` (or when the last element has finished,
  // if later): for line states that are no protocol element, such as a device holding SDA low.
  void set_wires(uint64_t time_ns, bool scl, bool sda);

  // Sets wire `index` of VcdOptions::signals to `level` at `time_ns`.
  void signal(uint64_t time_ns, size_t index, bool level);

  // Writes the closing time stamp (at `end_ns`, or later if the last element ends later) and
  // closes the file. Throws VcdError if any write failed. Without finish the destructor closes
  // the file silently.
  void finish(uint64_t end_ns);

  // Hands what is written so far to the system. Throws VcdError (with the system's reason)
  // when that fails; add, set_wires and finish throw the same way for a failed write, and the
  // file is then closed.
  void flush();
  // The same for what happens before `time_ns` only: later edges wait, so that wires set
  // afterwards at earlier times than they still come in order.
  void flush_before(uint64_t time_ns);

  // When the wires are free again after everything added so far.
  uint64_t busy_until_ns() const { return cursor_ns_; }

 private:
  void edge(uint64_t time_ns, bool scl, bool sda);
  // Writes the edges waiting before `time_ns`, in time order.
  void emit_before(uint64_t time_ns);
  void streamed();
  void check_open() const;
  void put(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void write(const char* text, size_t size);
  [[noreturn]] void failed(int error);

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  VcdOptions options_;
  uint64_t cursor_ns_ = 0;      // the wires are free from here on
  uint64_t last_stamp_ = 0;     // last time stamp written, in timescale units
  bool scl_ = true;
  bool sda_ = true;
  struct Change {
    uint64_t time_ns;
    char id;
    bool level;
  };
  std::vector<Change> pending_;  // edges not yet written, in the order they were made
};

}  // namespace pelkin::session
