#include "board_core.h"
#include "vb/memory_map.h"

namespace vb {

BoardCore::BoardCore(const BoardConfig& cfg)
    : config(cfg),
      diags(cfg.log_diagnostics),
      rcc(*this),
      flash(*this),
      afio(*this),
      pwr(*this),
      gpio{std::make_unique<GpioPort>(*this, 0), std::make_unique<GpioPort>(*this, 1),
           std::make_unique<GpioPort>(*this, 2), std::make_unique<GpioPort>(*this, 3),
           std::make_unique<GpioPort>(*this, 4)},
      i2c(*this),
      bus(*this),
      panel(*this, cfg.panel_cold),
      scs(*this),
      buttons(*this, cfg.bounce_ms, cfg.seed) {
  // The bus pull-ups sit on the panel module; the board keeps them even without it so that an
  // empty bus idles high.
  gpio[1]->set_external_pullups((1u << 6) | (1u << 7));
  if (cfg.panel_present) bus.attach(cfg.panel_address, &panel);
}

void BoardCore::advance(uint64_t cycles) {
  scs.count(cycles);
  clock.advance(cycles);
  if (next_event_ <= clock.now()) run_events();
}

void BoardCore::reschedule() {
  Ticks next = rcc.next_event();
  const Ticks i2c_next = i2c.next_event();
  if (i2c_next < next) next = i2c_next;
  const Ticks buttons_next = buttons.next_event();
  if (buttons_next < next) next = buttons_next;
  next_event_ = next;
}

void BoardCore::run_events() {
  // Events run in time order, each at its own time, so that a chain (a byte ends, the next
  // starts) keeps exact spacing however coarse the steps of the caller.
  if (in_event_) return;
  in_event_ = true;
  while (next_event_ <= clock.now()) {
    const Ticks t = next_event_;
    event_time_ = t;
    ++changes;
    if (rcc.next_event() == t) {
      rcc.on_event(t);
    } else if (i2c.next_event() == t) {
      i2c.on_event(t);
    } else {
      buttons.on_event(t);
    }
    reschedule();
  }
  in_event_ = false;
}

RegisterBlock* BoardCore::decode(uint32_t addr) {
  if ((addr & ~(map::kScsSize - 1)) == map::kScsBase) return &scs;
  switch (addr & 0xFFFF'FC00u) {
    case map::kI2c1: return &i2c;
    case map::kPwr: return &pwr;
    case map::kAfio: return &afio;
    case map::gpio_port(0): return gpio[0].get();
    case map::gpio_port(1): return gpio[1].get();
    case map::gpio_port(2): return gpio[2].get();
    case map::gpio_port(3): return gpio[3].get();
    case map::gpio_port(4): return gpio[4].get();
    case map::kRcc: return &rcc;
    case map::kFlashInterface: return &flash;
    default: return nullptr;
  }
}

uint32_t BoardCore::read(uint32_t addr, unsigned size, bool side_effects) {
  RegisterBlock* block = decode(addr);
  if (block == nullptr) {
    if (side_effects) report(DiagKind::Unmapped, "bus", "", addr, 0, "read of an address no model implements; read as 0");
    return 0;
  }
  return block->read_sized(addr - block->base(), size, side_effects);
}

void BoardCore::write(uint32_t addr, uint32_t value, unsigned size) {
  RegisterBlock* block = decode(addr);
  if (block == nullptr) {
    report(DiagKind::Unmapped, "bus", "", addr, value, "write to an address no model implements; ignored");
    return;
  }
  block->write_sized(addr - block->base(), value, size);
}

void BoardCore::report(DiagKind kind, const char* model, const char* reg, uint32_t addr,
                       uint32_t value, const std::string& message) {
  ++changes;
  diags.add(Diagnostic{time(), kind, model ? model : "", reg ? reg : "", addr, value, message});
}

void BoardCore::trace(const BusEvent& e) {
  if (on_bus_event) on_bus_event(e);
  if (bus_trace.size() >= config.trace_limit) {
    ++trace_dropped;
    return;
  }
  bus_trace.push_back(e);
}

void BoardCore::frame_received(const PanelImage& image) {
  PanelFrame f{frame_count++, time(), image};
  if (on_frame) on_frame(f);
  frames.push_back(f);
}

void BoardCore::record_button_pins() {
  for (const ButtonFacts& f : kButtonTable) {
    const bool level = gpio[static_cast<size_t>(f.pin.port - 'A')]->level(f.pin.pin);
    bool& last = button_levels[static_cast<size_t>(f.button)];
    if (level == last) continue;
    last = level;
    Board::Signal s;
    s.time = time();
    s.kind = Board::Signal::Kind::ButtonPin;
    s.button = f.button;
    s.level = level;
    signals.push_back(s);
  }
}

void BoardCore::pins_changed(int port) {
  ++changes;
  if (recording_signals && (port == 0 || port == 1)) record_button_pins();
  if (port != 1) return;
  const bool new_scl = gpio[1]->level(6), new_sda = gpio[1]->level(7);
  if (new_scl != scl || new_sda != sda) {
    scl = new_scl;
    sda = new_sda;
    bus.wires_changed(new_scl, new_sda);
  }
  i2c.lines_changed();
}

BoardState BoardCore::save(const BoardState* previous) const {
  BoardState s;
  s.clock = clock;
  s.rcc = rcc.save();
  s.flash = flash.values();
  s.afio = afio.values();
  s.pwr = pwr.values();
  for (size_t i = 0; i < gpio.size(); ++i) s.gpio[i] = gpio[i]->save();
  s.i2c = i2c.save();
  s.bus = bus.save(&panel);
  s.panel = panel.save();
  s.scs = scs.save();
  s.buttons = buttons.save();
  s.diags = diags.save();
  s.frames.save(frames, frames_epoch, previous ? &previous->frames : nullptr);
  s.frame_count = frame_count;
  s.bus_trace.save(bus_trace, trace_epoch, previous ? &previous->bus_trace : nullptr);
  s.trace_dropped = trace_dropped;
  s.changes = changes;
  s.scl = scl;
  s.sda = sda;
  s.in_event = in_event_;
  s.event_time = event_time_;
  s.next_event = next_event_;
  return s;
}

void BoardCore::restore(const BoardState& s) {
  signals.clear();
  clock = s.clock;
  rcc.restore(s.rcc);
  flash.set_values(s.flash);
  afio.set_values(s.afio);
  pwr.set_values(s.pwr);
  for (size_t i = 0; i < gpio.size(); ++i) gpio[i]->restore(s.gpio[i]);
  i2c.restore(s.i2c);
  bus.restore(s.bus, &panel);
  panel.restore(s.panel);
  scs.restore(s.scs);
  buttons.restore(s.buttons);
  diags.restore(s.diags);
  s.frames.restore(frames);
  frame_count = s.frame_count;
  s.bus_trace.restore(bus_trace);
  frames_epoch = ++epochs;
  trace_epoch = ++epochs;
  trace_dropped = s.trace_dropped;
  changes = s.changes;
  scl = s.scl;
  sda = s.sda;
  in_event_ = s.in_event;
  event_time_ = s.event_time;
  next_event_ = s.next_event;
}

}  // namespace vb
