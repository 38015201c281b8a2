// The virtual board: an STM32F103 medium-density chip's clock, SysTick and SCB, RCC, FLASH, AFIO,
// GPIO A-E and I2C1 as register models, the I2C bus with an SSD1306 128 x 32 panel on PB6/PB7,
// six push buttons, and fault injection. Whatever runs the firmware (the native runner, the
// emulator) calls read() and write() at chip addresses and advance() for the cycles it spent;
// tests and front ends press buttons and read the panel, the bus trace and the diagnostics.
//
// The board knows nothing of the CPU: PRIMASK, exception entry and the cost of instructions
// belong to whatever runs the firmware. The board only says when SysTick is pending.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vb/bus.h"
#include "vb/buttons.h"
#include "vb/diagnostics.h"
#include "vb/memory_map.h"
#include "vb/panel.h"
#include "vb/time.h"

namespace vb {

struct BoardConfig {
  // The panel module on the bus at 0x3C (and the bus pull-ups, which it carries).
  bool panel_present = true;
  // Cold panel: the controller's power-on reset state (display off, 64 lines, no remap, charge
  // pump off). Otherwise warm: the state a typical power-up command list leaves (display on,
  // charge pump on, A8 1F, DA 02, A1 + C8, page mode), so that the firmware's refresh alone
  // shows its frame buffer upright. Display RAM starts with a visible pattern either way.
  bool panel_cold = false;
  uint8_t panel_address = 0x3C;
  // The 8 MHz crystal on OSC_IN/OSC_OUT. Without it HSERDY never sets.
  bool crystal_present = true;
  Ticks hse_startup = ms(2);  // HSEON to HSERDY
  Ticks pll_lock = us(200);   // PLLON (with its source running) to PLLRDY
  // Contact bounce: after each button press or release the pin chatters for this long (a
  // pseudo-random pattern from `seed`) before it settles. 0 = clean contacts.
  uint32_t bounce_ms = 0;
  uint64_t seed = 1;
  // Bus trace entries kept before further ones are dropped (and counted).
  size_t trace_limit = 1'000'000;
  // Print each kind of diagnostic once to stderr, and how often it happened at the end.
  bool log_diagnostics = true;
};

struct BoardState;

class Board {
 public:
  explicit Board(BoardConfig config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const BoardConfig& config() const;

  // --- Register access at chip addresses (size 1, 2 or 4 bytes) -------------------------------
  // An address no model implements records a DiagKind::Unmapped diagnostic and reads 0.
  uint32_t read(uint32_t addr, unsigned size = 4);
  void write(uint32_t addr, uint32_t value, unsigned size = 4);
  // The value a 32-bit read would give, without any side effect (no flag clearing, no
  // diagnostics). For tests and debuggers.
  uint32_t peek(uint32_t addr) const;

  // --- Time --------------------------------------------------------------------------------------
  Ticks now() const;
  // Total core (HCLK) cycles run so far.
  uint64_t cycles() const;
  // The core ran `cycles` cycles at the current HCLK: time, SysTick and every peripheral move on.
  void advance(uint64_t cycles);
  // Runs whole core cycles until now() >= t (nothing when t <= now()).
  void advance_to(Ticks t);
  // Clock tree as RCC currently sets it, in Hz.
  uint32_t sysclk_hz() const;
  uint32_t core_hz() const;  // HCLK
  uint32_t pclk1_hz() const;
  uint32_t pclk2_hz() const;

  // --- SysTick and exception state for whoever runs the core -------------------------------------
  bool systick_pending() const;
  // The core took the SysTick exception: clears the pending bit.
  void acknowledge_systick();
  // Priority byte of SysTick as SHPR3 holds it (implemented bits [7:4]; 0xF0 = lowest).
  uint8_t systick_priority() const;
  // Whether SysTick can ever fire as things stand (counter enabled, TICKINT set, LOAD > 0).
  bool systick_armed() const;
  // Time of the next expiry, and the core cycles until it; empty when SysTick is not counting.
  std::optional<Ticks> next_systick() const;
  std::optional<uint64_t> cycles_to_next_systick() const;
  // Time of the earliest event the models have scheduled (a bus bit, a clock becoming ready, a
  // button edge or bounce); kNoEvent when none is. SysTick expiries are not among them.
  static constexpr Ticks kNoEvent = ~Ticks{0};
  Ticks next_event() const;
  // Whole core cycles at the present HCLK until now() >= t.
  uint64_t cycles_until(Ticks t) const;
  // Whether a read at `addr` gives a value that only a write or an event can change, every
  // register but SysTick's current value. A read that changes a model's state (a flag cleared,
  // the first half of a clearing sequence) moves changes().
  static bool read_is_pure(uint32_t addr, unsigned size) {
    (void)size;
    return addr < map::kSysTickVal || addr > map::kSysTickVal + 3;
  }
  // Moves whenever the board changes other than through the passing of time between events:
  // every model event, every change of pin levels, every read that changes a model's state,
  // every diagnostic and every fault injected.
  // An engine that skips idle time compares it to tell that nothing happened between two polls.
  uint64_t changes() const;
  // AIRCR.PRIGROUP and VTOR, for an engine that does exception entry itself.
  uint32_t prigroup() const;
  uint32_t vtor() const;

  // --- Buttons and pins ---------------------------------------------------------------------------
  void press(Button b);
  void release(Button b);
  void set_button(Button b, bool pressed);
  bool button_pressed(Button b) const;  // the contact as last set (bounce aside)
  // Presses (pressed = true) or releases the button at virtual time `at` (>= now()); changes
  // happen in time order as the board's time passes them.
  void schedule_button(Button b, Ticks at, bool pressed);
  // Something outside the chip driving a pin (buttons use this too).
  void drive_pin(PinId pin, PinDrive drive);
  // The level the pin's IDR bit reads now.
  bool pin_level(PinId pin) const;
  // Levels of the two bus wires (open drain, pulled up).
  bool scl() const;
  bool sda() const;

  // --- Panel --------------------------------------------------------------------------------------
  const PanelState& panel() const;
  // What the glass shows now: RAM through start line, offset, multiplex, COM pins, COM direction,
  // inverse, A5, and dark while the display is off or its charge pump is.
  PanelImage panel_image() const;
  bool panel_glass_on() const;
  // Frames received so far (see PanelFrame). take_frames() hands them over and empties the list;
  // frame_count() counts every frame since the board was made.
  const std::vector<PanelFrame>& frames() const;
  std::vector<PanelFrame> take_frames();
  uint64_t frame_count() const;
  // Called at each frame, as it is received.
  void on_frame(std::function<void(const PanelFrame&)> callback);

  // --- Signals for logic traces ---------------------------------------------------------------------
  // What a logic analyser on the board would see besides the bus, recorded while asked for:
  // each button pin's level as it changes (bounce included), and each SysTick interrupt the core
  // takes. take_signals() hands
  // them over in time order and empties the list; the first of them are every button pin's
  // level when recording began. Not part of a snapshot: a restore empties it.
  struct Signal {
    enum class Kind : uint8_t { ButtonPin, Tick };
    Ticks time = 0;
    Kind kind = Kind::ButtonPin;
    Button button = Button::Theme;  // ButtonPin
    bool level = false;             // ButtonPin: the pin's level (low while pressed)
  };
  void record_signals(bool on);
  std::vector<Signal> take_signals();

  // --- Bus ----------------------------------------------------------------------------------------
  const std::vector<BusEvent>& bus_trace() const;
  std::vector<BusEvent> take_bus_trace();
  uint64_t bus_trace_dropped() const;
  // Called at each bus event as it happens, also once the trace is full and drops events.
  void on_bus_event(std::function<void(const BusEvent&)> callback);
  // Another device on the bus (not owned; must outlive the board or be detached).
  void attach_device(uint8_t address7, I2cDevice& device);
  void detach_device(uint8_t address7);

  // --- Faults -------------------------------------------------------------------------------------
  // Unplug or plug the panel module (its address is then not acknowledged).
  void set_panel_present(bool present);
  // The panel answers NACK to byte `index` of a transaction (0 = the address byte, 1 = the
  // control byte, 2 = the first byte after it, ...): once, in the next transaction that reaches
  // that byte, or in every such transaction until clear_faults().
  void nack_at_byte(unsigned index, bool every_transaction = false);
  // A slave holds SDA low: for good, or until SCL has fallen `release_after_scl_pulses` times
  // (the nine-clock recovery of a stuck slave); it lets go of SDA on that falling edge, while
  // SCL is low, as a slave changes data.
  void hold_sda_low(std::optional<unsigned> release_after_scl_pulses = std::nullopt);
  bool sda_held() const;
  // The I2C analog-filter lock-up (STM32F1 errata): SR2.BUSY reads 1 with both lines high, a
  // START never goes out; SWRST alone does not help. It clears when the filter has seen a low
  // and a high level on both SCL and SDA while the pins were in general-purpose mode, followed
  // by a software reset of I2C1 (SWRST or RCC I2C1RST).
  void lock_busy_flag();
  bool busy_locked() const;
  // Removes every injected bus fault (not the crystal, which is part of the configuration).
  void clear_faults();

  // --- Snapshots ---------------------------------------------------------------------------------
  // Everything the board is at one instant: every model's registers and variables, time, the
  // buttons' timeline and the bounce generator, the frames and bus events not yet taken, the
  // diagnostics. A value: copies share the saved state, which never changes.
  class Snapshot {
   public:
    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot&);
    Snapshot& operator=(const Snapshot&);
    // Whether it holds a state (a default-made one holds none).
    bool valid() const { return state_ != nullptr; }
    Ticks time() const;
    // Memory it holds, roughly: the models and the queues of frames, bus events and diagnostics;
    // what it holds besides what it shares with `previous` (saved before it); what it alone
    // holds, which goes when it does.
    size_t bytes() const;
    size_t bytes_beyond(const Snapshot& previous) const;
    size_t bytes_alone() const;

   private:
    friend class Board;
    std::shared_ptr<const BoardState> state_;
  };
  // With `previous` (an earlier snapshot of this board), the new one shares with it the frames
  // and bus events both hold, which nobody has taken in between.
  Snapshot save(const Snapshot* previous = nullptr) const;
  // Puts the board back into the saved state: from then on it behaves exactly as it did after
  // save(). The configuration, the callbacks (on_frame, on_bus_event) and the devices attached
  // from outside stay as they are; the snapshot must come from this board or from one made with
  // the same configuration and devices. Throws std::invalid_argument for an empty snapshot.
  void restore(const Snapshot& snapshot);
  // Counts what the world outside did to the board (buttons, pins driven, faults, devices
  // attached or detached), which no snapshot taken before it holds; never goes back.
  uint64_t inputs() const;

  // --- Diagnostics --------------------------------------------------------------------------------
  const std::vector<Diagnostic>& diagnostics() const;
  size_t count(DiagKind kind) const;
  // Accesses that no model implements (Unmapped plus Unmodelled).
  size_t unmodelled_accesses() const;
  void clear_diagnostics();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vb
