// The emulator engine's module: one entry point, which makes the engine or says why not.
// Everything else it uses (the board, the session layer) is the program's own, so the program
// and the module share one copy of each.
#include <cstddef>
#include <cstdio>
#include <exception>

#include "session/emu_engine.h"

extern "C" __attribute__((visibility("default"))) pelkin::session::Engine* pk_open_emu_engine(
    const vb::BoardConfig* config, const char* image,
    const pelkin::session::EngineOptions* options, char* error, size_t error_size) noexcept {
  try {
    return pelkin::session::make_emu_engine(*config, image, *options).release();
  } catch (const std::exception& e) {
    std::snprintf(error, error_size, "%s", e.what());
  } catch (...) {
    std::snprintf(error, error_size, "the emulator failed to start");
  }
  return nullptr;
}
