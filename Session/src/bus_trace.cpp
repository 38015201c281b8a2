// The bus trace: the board's protocol events turned into the I2C elements the VCD writer draws
// as edges of SCL and SDA.
#include <memory>

#include "session/sinks.h"
#include "session/vcd.h"

namespace pelkin::session {
namespace {

class BusTrace : public Sink {
 public:
  explicit BusTrace(const std::filesystem::path& path) : vcd_(path) {}

  void bus(const Session&, std::span<const vb::BusEvent> events) override {
    for (const vb::BusEvent& e : events) {
      I2cEvent out;
      out.time_ns = vb::to_ns(e.begin);
      switch (e.kind) {
        case vb::BusEvent::Kind::Start:
        case vb::BusEvent::Kind::RepeatedStart:
          out.kind = I2cEvent::Kind::Start;
          break;
        case vb::BusEvent::Kind::Address:
        case vb::BusEvent::Kind::Data:
          out.kind = I2cEvent::Kind::Byte;
          out.value = e.value;
          out.acked = e.ack;
          out.duration_ns = vb::to_ns(e.end) - out.time_ns;
          break;
        case vb::BusEvent::Kind::Stop:
          out.kind = I2cEvent::Kind::Stop;
          break;
        case vb::BusEvent::Kind::Release:
          // The bus let go (a recovery): both wires high.
          vcd_.set_wires(out.time_ns, true, true);
          continue;
      }
      vcd_.add(out);
    }
  }

  void flush() override { vcd_.flush(); }
  void finish(vb::Ticks end) override { vcd_.finish(vb::to_ns(end)); }

 private:
  I2cVcdWriter vcd_;
};

}  // namespace

std::unique_ptr<Sink> make_bus_trace(const std::filesystem::path& path) {
  return std::make_unique<BusTrace>(path);
}

}  // namespace pelkin::session
