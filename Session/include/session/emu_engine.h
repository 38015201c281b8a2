// The chip image run by the emulator, as a session's engine. The debugger's stub needs the
// emulator itself, hence the class rather than a factory alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "emu/coverage.h"
#include "emu/emulator.h"
#include "emu/gdb_server.h"
#include "session/engine.h"

namespace pelkin::session {

class EmuEngine final : public Engine {
 public:
  // Loads the ELF image at `image` onto a fresh board made from `config`. Throws
  // emu::ImageError (a std::runtime_error) when it cannot be loaded or does not fit the chip.
  EmuEngine(const vb::BoardConfig& config, const std::filesystem::path& image,
            const EngineOptions& options = {});
  ~EmuEngine() override;

  vb::Board& board() override { return board_; }
  const vb::Board& board() const override { return board_; }
  void run_to(vb::Ticks t) override;
  std::optional<std::vector<uint8_t>> read_symbol(std::string_view symbol,
                                                  size_t size) const override;
  std::string state_note() const override { return emu_.state_note(); }
  Halt halt() const override;
  std::string name() const override { return "emu"; }
  size_t pointer_bytes() const override { return 4; }  // a Cortex-M3
  std::string report() const override;
  vb::Ticks skipped_time() const override;
  // With EngineOptions::coverage; throws otherwise.
  void write_coverage(const std::filesystem::path& file,
                      const std::filesystem::path& sources) const override;

  emu::Emulator& emulator() { return emu_; }
  const emu::Emulator& emulator() const { return emu_; }

  // Serves gdb on 127.0.0.1:`port` (0: any free port) and returns the port. From then on the
  // firmware waits at reset until a debugger attaches and lets it run; while one holds it,
  // run_to() returns at once. Throws std::runtime_error when the port cannot be had.
  uint16_t attach_gdb(uint16_t port) override;
  Debugger debugger() const override;
  uint16_t debugger_port() const override;
  void serve_debugger(std::chrono::milliseconds timeout) override;

 private:
  void run_for_debugger(vb::Ticks t);

  vb::Board board_;  // declared first: the emulator holds a reference to it
  emu::Emulator emu_;
  std::unique_ptr<emu::GdbServer> gdb_;  // after the emulator, which it uses
  std::unique_ptr<emu::Coverage> coverage_;  // what the core ran, when asked for
};

std::unique_ptr<EmuEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image,
                                           const EngineOptions& options = {});

}  // namespace pelkin::session
