// The chip image run by the emulator on the simulator's board.
#include <cstring>
#include <stdexcept>

#include "emu/emulator.h"
#include "engine.h"

namespace pelkin::sim {
namespace {

class EmuEngine final : public SimEngine {
 public:
  EmuEngine(const vb::BoardConfig& config, const std::filesystem::path& path)
      : board_(config), emu_(board_, emu::ElfImage::load(path)) {
    if (auto s = emu_.image().find("player")) player_ = s->address;
    if (auto s = emu_.image().find("menu_white_theme")) theme_ = s->address;
  }

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }

  void run_to(vb::Ticks t) override {
    // run_to returns early only at a breakpoint, and the simulator sets none; the loop keeps
    // that promise even so.
    while (board_.now() < t) emu_.run_to(t);
  }

  std::optional<PlayerView> player() const override {
    if (!player_) return std::nullopt;
    // The head of the player record: the flag word (play, loop, pressed_start,
    // pressed_forward, pressed_backward from bit 0), then position and speed as floats.
    const uint32_t flags = emu_.core().read_word(*player_);
    PlayerView v;
    v.play = flags & 1u;
    v.loop = (flags >> 1) & 1u;
    v.pressed_start = (flags >> 2) & 1u;
    v.pressed_forward = (flags >> 3) & 1u;
    v.pressed_backward = (flags >> 4) & 1u;
    v.position = emu_.read_f32(*player_ + 4);
    v.speed = emu_.read_f32(*player_ + 8);
    if (theme_) v.white_theme = emu_.core().read_word(*theme_) != 0;
    return v;
  }

  std::string state_note() const override { return emu_.state_note(); }
  std::string name() const override { return "emu"; }

 private:
  vb::Board board_;  // declared first: the emulator holds a reference to it
  emu::Emulator emu_;
  std::optional<uint32_t> player_;
  std::optional<uint32_t> theme_;
};

}  // namespace

bool emu_engine_available() { return true; }

std::unique_ptr<SimEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image) {
  return std::make_unique<EmuEngine>(config, image);
}

}  // namespace pelkin::sim
