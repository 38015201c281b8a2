// Everything a board is made of, wired together: the models, the time base with its event
// queue, and the records tests read (frames, bus trace, diagnostics).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "buttons.h"
#include "clock.h"
#include "diag_log.h"
#include "flash_afio_pwr.h"
#include "gpio.h"
#include "i2c.h"
#include "i2c_bus.h"
#include "rcc.h"
#include "ssd1306.h"
#include "systick_scb.h"
#include "vb/board.h"

namespace vb {

// A queue of records (frames, bus events) as a snapshot holds it: in chunks that the snapshots
// of one run share, for the queue only grows until it is taken (a new epoch).
template <class T>
struct SavedQueue {
  std::vector<std::shared_ptr<const std::vector<T>>> chunks;
  size_t size = 0;
  uint64_t epoch = 0;

  void save(const std::vector<T>& live, uint64_t live_epoch, const SavedQueue* previous) {
    epoch = live_epoch;
    size = live.size();
    size_t from = 0;
    if (previous != nullptr && previous->epoch == live_epoch && previous->size <= live.size()) {
      chunks = previous->chunks;
      from = previous->size;
    }
    if (from < live.size()) {
      chunks.push_back(std::make_shared<const std::vector<T>>(
          live.begin() + static_cast<std::ptrdiff_t>(from), live.end()));
    }
  }
  void restore(std::vector<T>& live) const {
    live.clear();
    live.reserve(size);
    for (const auto& c : chunks) live.insert(live.end(), c->begin(), c->end());
  }
  // Bytes of the chunks past the first `shared` ones, or of those only this one holds.
  size_t bytes_from(size_t shared) const {
    size_t n = 0;
    for (size_t i = shared; i < chunks.size(); ++i) n += chunks[i]->size() * sizeof(T);
    return n;
  }
  size_t bytes_alone() const {
    size_t n = 0;
    for (const auto& c : chunks) n += c.use_count() == 1 ? c->size() * sizeof(T) : 0;
    return n;
  }
};

// Everything a board is at one instant (Board::Snapshot holds one).
struct BoardState {
  Clock clock;
  Rcc::State rcc;
  std::vector<uint32_t> flash, afio, pwr;
  std::array<GpioPort::State, 5> gpio;
  I2c1::State i2c;
  I2cBus::State bus;
  Ssd1306::State panel;
  Scs::State scs;
  Buttons::State buttons;
  DiagLog::State diags;
  SavedQueue<PanelFrame> frames;
  uint64_t frame_count = 0;
  SavedQueue<BusEvent> bus_trace;
  uint64_t trace_dropped = 0;
  uint64_t changes = 0;
  bool scl = true;
  bool sda = true;
  bool in_event = false;
  Ticks event_time = 0;
  Ticks next_event = 0;
};

struct BoardCore {
  explicit BoardCore(const BoardConfig& cfg);

  // Time of the action being modelled: the event's own time while an event runs, else now.
  Ticks time() const { return in_event_ ? event_time_ : clock.now(); }
  void advance(uint64_t cycles);
  // Recomputes the earliest pending event after a model (re)scheduled one.
  void reschedule();

  RegisterBlock* decode(uint32_t addr);
  uint32_t read(uint32_t addr, unsigned size, bool side_effects);
  void write(uint32_t addr, uint32_t value, unsigned size);

  void report(DiagKind kind, const char* model, const char* reg, uint32_t addr, uint32_t value,
              const std::string& message);
  void trace(const BusEvent& e);
  void frame_received(const PanelImage& image);
  // A port's pin levels may have changed (configuration, output, outside drive).
  void pins_changed(int port);

  Ticks next_event() const { return next_event_; }

  BoardState save(const BoardState* previous) const;
  void restore(const BoardState& s);

  BoardConfig config;
  DiagLog diags;
  Clock clock;
  Rcc rcc;
  FlashInterface flash;
  Afio afio;
  Pwr pwr;
  std::array<std::unique_ptr<GpioPort>, 5> gpio;
  I2c1 i2c;
  I2cBus bus;
  Ssd1306 panel;
  Scs scs;
  Buttons buttons;

  std::vector<PanelFrame> frames;
  uint64_t frame_count = 0;
  std::function<void(const PanelFrame&)> on_frame;
  std::function<void(const BusEvent&)> on_bus_event;
  std::vector<BusEvent> bus_trace;
  uint64_t trace_dropped = 0;
  uint64_t changes = 0;  // see Board::changes
  uint64_t inputs = 0;   // see Board::inputs; not part of a snapshot
  // Signals for logic traces (Board::record_signals); not part of a snapshot.
  bool recording_signals = false;
  std::vector<Board::Signal> signals;
  std::array<bool, kButtonCount> button_levels{};  // as last recorded
  void record_button_pins();
  // The queues' epochs: a new one whenever a queue is taken or restored (see SavedQueue).
  uint64_t frames_epoch = 0;
  uint64_t trace_epoch = 0;
  uint64_t epochs = 0;
  bool scl = true;
  bool sda = true;

 private:
  void run_events();

  bool in_event_ = false;
  Ticks event_time_ = 0;
  Ticks next_event_ = kNever;
};

}  // namespace vb
