// The chip image run by the emulator on the session's board.
#include "session/emu_engine.h"

namespace pelkin::session {

EmuEngine::EmuEngine(const vb::BoardConfig& config, const std::filesystem::path& image)
    : board_(config), emu_(board_, emu::ElfImage::load(image)) {}

void EmuEngine::run_to(vb::Ticks t) {
  // The emulator returns early only at a breakpoint, and a session sets none; the loop keeps
  // the promise of run_to even so.
  while (board_.now() < t) emu_.run_to(t);
}

std::optional<std::vector<uint8_t>> EmuEngine::read_symbol(std::string_view symbol,
                                                           size_t size) const {
  const auto s = emu_.image().find(symbol);
  if (!s || s->size < size) return std::nullopt;
  return emu_.read_bytes(s->address, size);
}

std::string EmuEngine::report() const {
  std::string out = "instructions " + std::to_string(emu_.core().instructions()) + ", cycles " +
                    std::to_string(emu_.core().cycles()) + "\n";
  if (emu_.image().find("Stack_Mem")) {
    out += "stack: " + std::to_string(emu_.stack_high_water()) + " bytes at most\n";
  }
  return out;
}

std::unique_ptr<EmuEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image) {
  return std::make_unique<EmuEngine>(config, image);
}

}  // namespace pelkin::session
