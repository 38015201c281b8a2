// Stands in for the emulator engine in builds without the emulator library.
#include <stdexcept>

#include "engine.h"

namespace pelkin::sim {

bool emu_engine_available() { return false; }

std::unique_ptr<SimEngine> make_emu_engine(const vb::BoardConfig&, const std::filesystem::path&) {
  throw std::runtime_error(
      "the emulator engine is not available in this build (the emulator library is missing); "
      "use --engine native");
}

}  // namespace pelkin::sim
