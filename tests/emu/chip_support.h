// Shared pieces of the tests that run the chip image: finding it, a board with the emulator
// on it, scripted buttons, and the player screen of the firmware built for the PC.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "emu/emulator.h"
#include "native/firmware_image.h"
#include "session/player.h"
#include "session/script.h"
#include "vb/board.h"
#include "vb/cpu_costs.h"

namespace pelkin::emu::test {

// `file` (pelkin.elf, pelkin_tarnoby.elf) in the folder of chip images this build was
// configured with. When it is missing, adds a test failure that says how to build it.
std::optional<std::filesystem::path> chip_image(const char* file);

// The firmware built for the PC, as a shared image (pelkin_fw).
std::filesystem::path native_image();

// A virtual board with the chip image running on it in the emulator.
struct EmuBoard {
  EmuBoard(const vb::BoardConfig& config, const std::filesystem::path& image)
      : board(config), emu(board, ElfImage::load(image)) {}
  vb::Board board;
  Emulator emu;
};

// A script of tests/emu/scripts, in the simulator's format; its buttons go into the board's
// own timeline, so they change at their exact times however a run is cut.
session::Script test_script(const char* name);
void schedule(vb::Board& board, const session::Script& script);

// The chip image's work between the points where the engines charge time, in its instructions
// (one cycle each), over the scripted run tests/emu/scripts/player_run.txt: per frame (from
// Example_GFX_CreateFrame to the oled_refresh that follows), per pass of the main loop that
// draws no frame, per tick interrupt, and from reset to main. Frames and passes leave out the
// tick interrupts that fall inside them.
struct FirmwareWork {
  double frame_insns = 0;
  double pass_insns = 0;
  uint64_t tick_insns = 0;
  uint64_t startup_insns = 0;
  uint64_t frames = 0;
  uint64_t passes = 0;
  uint32_t stack_bytes = 0;  // the deepest the stack reached
};
FirmwareWork measure_work(const std::filesystem::path& elf);

// The cost model those figures make: what vb::chip_costs() must hold for `elf`.
vb::CostModel costs_from(const FirmwareWork& work);

// What the player screen draws from: the head of the player record and the theme flag.
using ScreenState = session::PlayerView;
ScreenState read_screen_state(const Emulator& emu);

using FrameBytes = std::array<uint8_t, 512>;

// Example_GFX_CreateFrame of the firmware built for the PC, called on a given state; the
// frame is what it leaves in oled_buf.
class NativeScreen {
 public:
  explicit NativeScreen(const std::filesystem::path& image);
  FrameBytes draw(const ScreenState& state);

 private:
  native::FirmwareImage image_;
};

// Works the buttons of a board running the chip image and lets time pass. The switch filter of
// the firmware loses a press now and then by design (a release that falls between its two
// reads starts the filter over), so changes of state are asked for until they show.
class PlayerDriver {
 public:
  explicit PlayerDriver(EmuBoard& run) : run_(run) {}
  // Lets `ms` milliseconds of board time pass.
  void wait(uint64_t ms);
  // Presses the button for `ms` milliseconds, then waits `after` milliseconds.
  void hold(vb::Button b, uint64_t ms, uint64_t after = 100);
  void tap(vb::Button b) { hold(b, 100); }
  // Taps `b` until `done` holds (at most four times); false when it never did.
  template <class Pred>
  bool tap_until(vb::Button b, Pred done) {
    for (int i = 0; i < 4 && !done(state()); ++i) tap(b);
    return done(state());
  }
  ScreenState state() const { return read_screen_state(run_.emu); }

 private:
  EmuBoard& run_;
};

// Every call of Example_GFX_CreateFrame in the emulated image, with the state at its entry.
class FrameStarts {
 public:
  explicit FrameStarts(Emulator& emu);
  struct Start {
    ScreenState state;
    uint32_t tick;   // uwTick at the call
    uint64_t cycle;  // the core's clock at the call
  };
  const std::vector<Start>& starts() const { return *starts_; }

 private:
  std::shared_ptr<std::vector<Start>> starts_ = std::make_shared<std::vector<Start>>();
};

}  // namespace pelkin::emu::test
