// The chip image run by the emulator, as a session's engine. The debugger's stub needs the
// emulator itself, hence the class rather than a factory alone.
#pragma once

#include <filesystem>
#include <memory>

#include "emu/emulator.h"
#include "session/engine.h"

namespace pelkin::session {

class EmuEngine final : public Engine {
 public:
  // Loads the ELF image at `image` onto a fresh board made from `config`. Throws
  // emu::ImageError (a std::runtime_error) when it cannot be loaded or does not fit the chip.
  EmuEngine(const vb::BoardConfig& config, const std::filesystem::path& image);

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }
  void run_to(vb::Ticks t) override;
  std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                  size_t size) const override;
  std::string state_note() const override { return emu_.state_note(); }
  std::string name() const override { return "emu"; }
  std::string report() const override;

  emu::Emulator& emulator() { return emu_; }
  const emu::Emulator& emulator() const { return emu_; }

 private:
  vb::Board board_;  // declared first: the emulator holds a reference to it
  emu::Emulator emu_;
};

std::unique_ptr<EmuEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image);

}  // namespace pelkin::session
