// The firmware compiled for the PC, run by the native runner on its own stack.
#include <stdexcept>

#include "native/engine.h"
#include "native/firmware_image.h"
#include "session/engine.h"

namespace pelkin::session {
namespace {

class NativeEngine final : public Engine {
 public:
  NativeEngine(const vb::BoardConfig& config, const std::filesystem::path& path)
      : board_(config), image_(path), engine_(board_, image_.hooks()) {
    int (*entry)() = image_.function<int()>("main");
    engine_.start([entry] { entry(); });
  }

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }

  void run_to(vb::Ticks t) override {
    const vb::Ticks now = board_.now();
    if (t <= now) return;
    if (engine_.state() == native::RunState::Returned ||
        engine_.state() == native::RunState::Idle) {
      board_.advance_to(t);  // nothing left to run: the board's time alone moves on
      return;
    }
    engine_.run_for(t - now);
  }

  std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                  size_t size) const override {
    const std::span<const uint8_t> bytes = image_.object(std::string(symbol).c_str());
    if (bytes.size() < size) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size));
  }

  std::string state_note() const override {
    switch (engine_.state()) {
      case native::RunState::Halted:
        switch (engine_.halt_reason()) {
          case native::HaltReason::MaskedSpin: return "halted (interrupts masked)";
          case native::HaltReason::HandlerSpin: return "halted (in an exception handler)";
          case native::HaltReason::NoInterrupt: return "halted (no tick)";
          case native::HaltReason::None: break;
        }
        return "halted";
      case native::RunState::Returned: return "main returned";
      default: return {};
    }
  }

  std::string name() const override { return "native"; }

 private:
  // Declaration order is destruction order in reverse: the runner lets go of the image's
  // register backend before the image is unloaded, and both before the board goes.
  vb::Board board_;
  native::FirmwareImage image_;
  native::Engine engine_;
};

}  // namespace

std::unique_ptr<Engine> make_native_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image) {
  return std::make_unique<NativeEngine>(config, image);
}

}  // namespace pelkin::session
