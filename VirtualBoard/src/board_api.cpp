// The public face of the board: forwards to the models in BoardCore.
#include "board_core.h"

#include <stdexcept>
#include <utility>

namespace vb {

struct Board::Impl : BoardCore {
  using BoardCore::BoardCore;
};

const char* to_string(BusEvent::Kind kind) {
  switch (kind) {
    case BusEvent::Kind::Start: return "Start";
    case BusEvent::Kind::RepeatedStart: return "RepeatedStart";
    case BusEvent::Kind::Address: return "Address";
    case BusEvent::Kind::Data: return "Data";
    case BusEvent::Kind::Stop: return "Stop";
    case BusEvent::Kind::Release: return "Release";
  }
  return "?";
}

Board::Board(BoardConfig config) : impl_(std::make_unique<Impl>(config)) {}
Board::~Board() = default;

const BoardConfig& Board::config() const { return impl_->config; }

uint32_t Board::read(uint32_t addr, unsigned size) { return impl_->read(addr, size, true); }
void Board::write(uint32_t addr, uint32_t value, unsigned size) { impl_->write(addr, value, size); }
uint32_t Board::peek(uint32_t addr) const { return impl_->read(addr, 4, false); }

Ticks Board::now() const { return impl_->clock.now(); }
uint64_t Board::cycles() const { return impl_->clock.cycles(); }
void Board::advance(uint64_t cycles) { impl_->advance(cycles); }
void Board::advance_to(Ticks t) {
  // HCLK may change on the way (a clock switch at an event), so go step by step.
  while (impl_->clock.now() < t) {
    const uint64_t c = impl_->clock.cycles_until(t);
    impl_->advance(c == 0 ? 1 : c);
  }
}
uint32_t Board::sysclk_hz() const { return impl_->rcc.sysclk(); }
uint32_t Board::core_hz() const { return impl_->rcc.hclk(); }
uint32_t Board::pclk1_hz() const { return impl_->rcc.pclk1(); }
uint32_t Board::pclk2_hz() const { return impl_->rcc.pclk2(); }

bool Board::systick_pending() const { return impl_->scs.systick_pending(); }
void Board::acknowledge_systick() {
  impl_->scs.set_systick_pending(false);
  if (impl_->recording_signals) {
    Signal s;
    s.time = impl_->time();
    s.kind = Signal::Kind::Tick;
    impl_->signals.push_back(s);
  }
}

void Board::record_signals(bool on) {
  impl_->recording_signals = on;
  impl_->signals.clear();
  if (!on) return;
  // The levels as they stand, as the first signal of each pin.
  for (const ButtonFacts& f : kButtonTable) {
    const bool level = impl_->gpio[static_cast<size_t>(f.pin.port - 'A')]->level(f.pin.pin);
    impl_->button_levels[static_cast<size_t>(f.button)] = level;
    Signal s;
    s.time = impl_->time();
    s.kind = Signal::Kind::ButtonPin;
    s.button = f.button;
    s.level = level;
    impl_->signals.push_back(s);
  }
}

std::vector<Board::Signal> Board::take_signals() { return std::exchange(impl_->signals, {}); }
uint8_t Board::systick_priority() const { return impl_->scs.systick_priority(); }
bool Board::systick_armed() const { return impl_->scs.systick_armed(); }
std::optional<uint64_t> Board::cycles_to_next_systick() const { return impl_->scs.cycles_to_expiry(); }
std::optional<Ticks> Board::next_systick() const {
  const auto c = impl_->scs.cycles_to_expiry();
  if (!c) return std::nullopt;
  return impl_->clock.time_after(*c);
}
Ticks Board::next_event() const { return impl_->next_event(); }
uint64_t Board::cycles_until(Ticks t) const { return impl_->clock.cycles_until(t); }
uint64_t Board::changes() const { return impl_->changes; }
uint32_t Board::prigroup() const { return impl_->scs.prigroup(); }
uint32_t Board::vtor() const { return impl_->scs.vtor(); }

void Board::press(Button b) { set_button(b, true); }
void Board::release(Button b) { set_button(b, false); }
void Board::set_button(Button b, bool pressed) { schedule_button(b, impl_->clock.now(), pressed); }
bool Board::button_pressed(Button b) const { return impl_->buttons.pressed(b); }
void Board::schedule_button(Button b, Ticks at, bool pressed) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->buttons.schedule(b, at, pressed);
  impl_->advance(0);  // a change due now happens now
}
void Board::drive_pin(PinId pin, PinDrive drive) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->gpio[static_cast<size_t>(pin.port - 'A')]->set_external(pin.pin, drive);
}
bool Board::pin_level(PinId pin) const {
  return impl_->gpio[static_cast<size_t>(pin.port - 'A')]->level(pin.pin);
}
bool Board::scl() const { return impl_->scl; }
bool Board::sda() const { return impl_->sda; }

const PanelState& Board::panel() const { return impl_->panel.state(); }
PanelImage Board::panel_image() const { return glass_image(impl_->panel.state()); }
bool Board::panel_glass_on() const { return glass_on(impl_->panel.state()); }
const std::vector<PanelFrame>& Board::frames() const { return impl_->frames; }
std::vector<PanelFrame> Board::take_frames() {
  impl_->frames_epoch = ++impl_->epochs;
  return std::exchange(impl_->frames, {});
}
uint64_t Board::frame_count() const { return impl_->frame_count; }
void Board::on_frame(std::function<void(const PanelFrame&)> callback) { impl_->on_frame = std::move(callback); }

void Board::on_bus_event(std::function<void(const BusEvent&)> callback) {
  impl_->on_bus_event = std::move(callback);
}

const std::vector<BusEvent>& Board::bus_trace() const { return impl_->bus_trace; }
std::vector<BusEvent> Board::take_bus_trace() {
  impl_->trace_epoch = ++impl_->epochs;
  return std::exchange(impl_->bus_trace, {});
}
uint64_t Board::bus_trace_dropped() const { return impl_->trace_dropped; }
void Board::attach_device(uint8_t address7, I2cDevice& device) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->bus.attach(address7, &device);
}
void Board::detach_device(uint8_t address7) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->bus.detach(address7);
}

void Board::set_panel_present(bool present) {
  ++impl_->changes;
  ++impl_->inputs;
  if (present) impl_->bus.attach(impl_->config.panel_address, &impl_->panel);
  else impl_->bus.detach(impl_->config.panel_address);
}
void Board::nack_at_byte(unsigned index, bool every_transaction) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->bus.nack_at(index, every_transaction);
}
void Board::hold_sda_low(std::optional<unsigned> release_after_scl_pulses) {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->bus.hold_sda(release_after_scl_pulses);
}
bool Board::sda_held() const { return impl_->bus.sda_held(); }
void Board::lock_busy_flag() {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->i2c.lock_busy();
}
bool Board::busy_locked() const { return impl_->i2c.busy_locked(); }
void Board::clear_faults() {
  ++impl_->changes;
  ++impl_->inputs;
  impl_->bus.clear_faults();
  impl_->i2c.clear_lockup();
  impl_->i2c.lines_changed();
}

const std::vector<Diagnostic>& Board::diagnostics() const { return impl_->diags.all(); }
size_t Board::count(DiagKind kind) const { return impl_->diags.count(kind); }
size_t Board::unmodelled_accesses() const {
  return impl_->diags.count(DiagKind::Unmapped) + impl_->diags.count(DiagKind::Unmodelled);
}
void Board::clear_diagnostics() { impl_->diags.clear(); }

Board::Snapshot::Snapshot() = default;
Board::Snapshot::~Snapshot() = default;
Board::Snapshot::Snapshot(const Snapshot&) = default;
Board::Snapshot& Board::Snapshot::operator=(const Snapshot&) = default;

Ticks Board::Snapshot::time() const { return state_ ? state_->clock.now() : 0; }

namespace {

// What a board's state holds besides its queues of frames and bus events.
size_t fixed_bytes(const BoardState& s) {
  size_t n = sizeof s + s.diags.kept.capacity() * sizeof(Diagnostic) +
             s.buttons.queue_.size() * 64 +
             (s.frames.chunks.size() + s.bus_trace.chunks.size()) * 16;
  for (const auto& g : s.gpio) n += g.regs.capacity() * 4;
  n += (s.rcc.regs.capacity() + s.i2c.regs.capacity() + s.scs.regs.capacity() +
        s.flash.capacity() + s.afio.capacity() + s.pwr.capacity()) * 4;
  for (const Diagnostic& d : s.diags.kept) n += d.model.capacity() + d.reg.capacity() + d.message.capacity();
  return n;
}

}  // namespace

size_t Board::Snapshot::bytes() const {
  if (!state_) return 0;
  return fixed_bytes(*state_) + state_->frames.bytes_from(0) + state_->bus_trace.bytes_from(0);
}

size_t Board::Snapshot::bytes_beyond(const Snapshot& previous) const {
  if (!state_) return 0;
  const bool shares = previous.state_ != nullptr;
  return fixed_bytes(*state_) +
         state_->frames.bytes_from(shares && state_->frames.epoch == previous.state_->frames.epoch
                                       ? previous.state_->frames.chunks.size()
                                       : 0) +
         state_->bus_trace.bytes_from(
             shares && state_->bus_trace.epoch == previous.state_->bus_trace.epoch
                 ? previous.state_->bus_trace.chunks.size()
                 : 0);
}

size_t Board::Snapshot::bytes_alone() const {
  if (!state_) return 0;
  return fixed_bytes(*state_) + state_->frames.bytes_alone() + state_->bus_trace.bytes_alone();
}

Board::Snapshot Board::save(const Snapshot* previous) const {
  Snapshot s;
  s.state_ = std::make_shared<const BoardState>(
      impl_->save(previous != nullptr ? previous->state_.get() : nullptr));
  return s;
}

void Board::restore(const Snapshot& snapshot) {
  if (!snapshot.valid()) throw std::invalid_argument("vb::Board::restore: an empty snapshot");
  impl_->restore(*snapshot.state_);
}

uint64_t Board::inputs() const { return impl_->inputs; }

}  // namespace vb
