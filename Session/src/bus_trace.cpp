// The logic trace: the bus's protocol events turned into the I2C elements the VCD writer draws
// as edges of SCL and SDA, and beside them the board's other signals: the six button pins, a
// pulse at each tick, and a marker high while a frame goes over the bus (from the first START
// after the last frame to the frame's last STOP). Everything in it is the same with idle
// fast-forward as without.
#include <algorithm>
#include <memory>
#include <vector>

#include "session/session.h"
#include "session/sinks.h"
#include "session/vcd.h"

namespace pelkin::session {
namespace {

// Wires after the six buttons' (in the button table's order).
constexpr size_t kTickWire = vb::kButtonCount;
constexpr size_t kFrameWire = vb::kButtonCount + 1;
// A tick is an instant: drawn as a pulse this long.
constexpr uint64_t kPulseNs = 200;

VcdOptions trace_options() {
  VcdOptions o;
  for (const vb::ButtonFacts& f : vb::kButtonTable) o.signals.push_back(f.name);
  o.signals.push_back("tick");
  o.signals.push_back("frame");
  return o;
}

class BusTrace : public Sink {
 public:
  explicit BusTrace(const std::filesystem::path& path) : vcd_(path, trace_options()) {}

  void moved(const Session& s) override { horizon_ns_ = vb::to_ns(s.now()); }

  void frame(const Session&, const vb::PanelFrame& f) override { marks_.push_back({vb::to_ns(f.time), false}); }

  void bus(const Session&, std::span<const vb::BusEvent> events) override {
    for (const vb::BusEvent& e : events) {
      I2cEvent out;
      out.time_ns = vb::to_ns(e.begin);
      switch (e.kind) {
        case vb::BusEvent::Kind::Start:
        case vb::BusEvent::Kind::RepeatedStart:
          out.kind = I2cEvent::Kind::Start;
          marks_.push_back({out.time_ns, true});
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

  void signals(const Session&, std::span<const vb::Board::Signal> signals) override {
    for (const vb::Board::Signal& s : signals) {
      const uint64_t t = vb::to_ns(s.time);
      switch (s.kind) {
        case vb::Board::Signal::Kind::ButtonPin:
          vcd_.signal(t, static_cast<size_t>(s.button), s.level);
          break;
        case vb::Board::Signal::Kind::Tick: pulse(kTickWire, t); break;
      }
    }
  }

  void flush() override {
    // The frame marker in time order: a frame's first START raises it, its last STOP lowers it.
    std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.ns < b.ns; });
    for (const Mark& m : marks_) {
      if (m.start == in_frame_) continue;
      in_frame_ = m.start;
      vcd_.signal(m.ns, kFrameWire, m.start);
    }
    marks_.clear();
    // Later edges (a byte drawn past now) wait for what the next stretch adds before them.
    vcd_.flush_before(horizon_ns_);
  }

  void finish(const Session& s) override {
    flush();
    vcd_.finish(vb::to_ns(s.now()));
  }

 private:
  void pulse(size_t wire, uint64_t t) {
    vcd_.signal(t, wire, true);
    vcd_.signal(t + kPulseNs, wire, false);
  }

  struct Mark {
    uint64_t ns;
    bool start;
  };
  I2cVcdWriter vcd_;
  std::vector<Mark> marks_;
  bool in_frame_ = false;
  uint64_t horizon_ns_ = 0;
};

}  // namespace

std::unique_ptr<Sink> make_bus_trace(const std::filesystem::path& path) {
  return std::make_unique<BusTrace>(path);
}

}  // namespace pelkin::session
