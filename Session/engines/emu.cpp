// The chip image run by the emulator on the session's board.
#include "session/emu_engine.h"

#include <algorithm>
#include <stdexcept>

namespace pelkin::session {

EmuEngine::EmuEngine(const vb::BoardConfig& config, const std::filesystem::path& image,
                     const EngineOptions& options)
    : board_(config),
      emu_(board_, emu::ElfImage::load(image), vb::chip_costs()) {
  emu_.core().set_fast_forward(options.fast_forward);
  if (options.coverage) {
    coverage_ = std::make_unique<emu::Coverage>(emu_.image());
    emu_.core().set_coverage(coverage_.get());
  }
}

EmuEngine::~EmuEngine() { emu_.core().set_coverage(nullptr); }

void EmuEngine::write_coverage(const std::filesystem::path& file,
                               const std::filesystem::path& sources) const {
  if (!coverage_) throw std::runtime_error("this run records no coverage (--coverage)");
  coverage_->write_lcov(file, sources);
}

void EmuEngine::run_to(vb::Ticks t) {
  if (gdb_) {
    run_for_debugger(t);
    return;
  }
  // The emulator returns early only at a breakpoint, and a session sets none; the loop keeps
  // the promise of run_to even so.
  while (board_.now() < t) emu_.run_to(t);
}

void EmuEngine::run_for_debugger(vb::Ticks t) {
  using State = emu::GdbServer::State;
  gdb_->poll();
  while (board_.now() < t && !held()) {
    if (gdb_->state() != State::Running) {
      // Nobody attached: the stride runs whole, and a debugger that came meanwhile attaches
      // at its end.
      emu_.run_to(t);
      gdb_->poll();
      continue;
    }
    // Short slices, so that Ctrl-C from the debugger stops the program soon.
    const vb::Ticks stop = std::min(t, board_.now() + vb::ms(emu::GdbServer::kSliceMs));
    const emu::StopReason r = emu_.run_to(stop);
    if (r.kind != emu::StopReason::Kind::Time) gdb_->report_stop(r);
    gdb_->poll();
  }
}

uint16_t EmuEngine::attach_gdb(uint16_t port) {
  gdb_ = std::make_unique<emu::GdbServer>(emu_, port);
  return gdb_->port();
}

uint16_t EmuEngine::debugger_port() const { return gdb_ ? gdb_->port() : 0; }

Engine::Debugger EmuEngine::debugger() const {
  if (!gdb_) return Debugger::None;
  switch (gdb_->state()) {
    case emu::GdbServer::State::Waiting: return Debugger::Waiting;
    case emu::GdbServer::State::Holding: return Debugger::Holding;
    case emu::GdbServer::State::Running: return Debugger::Running;
    case emu::GdbServer::State::Free: return Debugger::Free;
    case emu::GdbServer::State::Killed: return Debugger::Killed;
  }
  return Debugger::None;
}

void EmuEngine::serve_debugger(std::chrono::milliseconds timeout) {
  if (!gdb_) return;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  gdb_->poll();
  while (gdb_->holding()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    gdb_->poll(left);
  }
}

std::optional<std::vector<uint8_t>> EmuEngine::read_symbol(std::string_view symbol,
                                                           size_t size) const {
  const auto s = emu_.image().find(symbol);
  if (!s || s->size < size) return std::nullopt;
  return emu_.read_bytes(s->address, size);
}

vb::Ticks EmuEngine::skipped_time() const {
  // The core's cycles run at HCLK; after the start-up that is the 72 MHz of a tick.
  return emu_.core().skipped_cycles() * (vb::kTicksPerSecond / std::max<uint32_t>(board_.core_hz(), 1));
}

Engine::Halt EmuEngine::halt() const {
  switch (emu_.halt()) {
    case emu::Emulator::Halt::None: break;
    case emu::Emulator::Halt::MaskedSpin: return Halt::ErrorHandler;
    case emu::Emulator::Halt::HandlerSpin: return Halt::FaultHandler;
    case emu::Emulator::Halt::Faulted: return Halt::Fault;
  }
  return Halt::None;
}

std::string EmuEngine::report() const {
  std::string out = "instructions " + std::to_string(emu_.core().instructions()) + ", cycles " +
                    std::to_string(emu_.core().cycles()) + "\n";
  if (emu_.image().find("Stack_Mem")) {
    try {
      out += "stack: " + std::to_string(emu_.stack_high_water()) + " bytes at most\n";
    } catch (const emu::ImageError& e) {
      out += std::string("stack: not measured: ") + e.what() + "\n";
    }
  }
  return out;
}

std::unique_ptr<EmuEngine> make_emu_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image,
                                           const EngineOptions& options) {
  return std::make_unique<EmuEngine>(config, image, options);
}

}  // namespace pelkin::session
