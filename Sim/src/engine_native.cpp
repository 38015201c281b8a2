// The firmware compiled for the PC, run by the host engine on its own stack.
#include <cstring>
#include <stdexcept>

#include "engine.h"
#include "host/engine.h"
#include "host/firmware_image.h"

namespace pelkin::sim {
namespace {

// The head of the firmware's player record: one word of flags packed from bit 0 (play, loop,
// pressed_start, pressed_forward, pressed_backward), then the position and the speed as
// single-precision floats. The switch records that follow are of no interest here.
struct PlayerHead {
  uint32_t flags;
  float currenttime;
  float speed;
};

class NativeEngine final : public SimEngine {
 public:
  NativeEngine(const vb::BoardConfig& config, const std::filesystem::path& path)
      : board_(config), image_(path), engine_(board_, image_.hooks()) {
    int (*entry)() = image_.function<int()>("main");
    player_ = image_.find("player");
    theme_ = image_.find("menu_white_theme");
    engine_.start([entry] { entry(); });
  }

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }

  void run_to(vb::Ticks t) override {
    const vb::Ticks now = board_.now();
    if (t <= now) return;
    if (engine_.state() == host::RunState::Returned || engine_.state() == host::RunState::Idle) {
      board_.advance_to(t);  // nothing left to run: the board's time alone moves on
      return;
    }
    engine_.run_for(t - now);
  }

  std::optional<PlayerView> player() const override {
    if (player_ == nullptr) return std::nullopt;
    PlayerHead head;
    std::memcpy(&head, player_, sizeof head);
    PlayerView v;
    v.play = head.flags & 1u;
    v.loop = (head.flags >> 1) & 1u;
    v.pressed_start = (head.flags >> 2) & 1u;
    v.pressed_forward = (head.flags >> 3) & 1u;
    v.pressed_backward = (head.flags >> 4) & 1u;
    v.position = head.currenttime;
    v.speed = head.speed;
    if (theme_ != nullptr) {
      int theme = 0;
      std::memcpy(&theme, theme_, sizeof theme);
      v.white_theme = theme != 0;
    }
    return v;
  }

  std::string state_note() const override {
    switch (engine_.state()) {
      case host::RunState::Halted:
        switch (engine_.halt_reason()) {
          case host::HaltReason::MaskedSpin: return "halted (interrupts masked)";
          case host::HaltReason::HandlerSpin: return "halted (in an exception handler)";
          case host::HaltReason::NoInterrupt: return "halted (no tick)";
          case host::HaltReason::None: break;
        }
        return "halted";
      case host::RunState::Returned: return "main returned";
      default: return {};
    }
  }

  std::string name() const override { return "native"; }

 private:
  // Declaration order is destruction order in reverse: the engine lets go of the image's
  // register backend before the image is unloaded, and both before the board goes.
  vb::Board board_;
  host::FirmwareImage image_;
  host::Engine engine_;
  const void* player_ = nullptr;
  const void* theme_ = nullptr;
};

}  // namespace

std::unique_ptr<SimEngine> make_native_engine(const vb::BoardConfig& config,
                                              const std::filesystem::path& image) {
  return std::make_unique<NativeEngine>(config, image);
}

}  // namespace pelkin::sim
