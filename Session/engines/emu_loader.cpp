// Opening the emulator engine's module. It stays loaded for the rest of the process: the engines
// it makes run its code until they are destroyed.
#include "session/emu_module.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace pelkin::session {
namespace {

using OpenEngine = Engine* (*)(const vb::BoardConfig*, const char*, const EngineOptions*, char*,
                               size_t);

}  // namespace
}  // namespace pelkin::session

// Defined where the engine's entry is linked into the program itself (the Python module), which
// then needs no module.
extern "C" pelkin::session::Engine* pk_open_emu_engine(const vb::BoardConfig*, const char*,
                                                       const pelkin::session::EngineOptions*, char*,
                                                       size_t) noexcept __attribute__((weak));

namespace pelkin::session {
namespace {

OpenEngine open_module() {
  const std::filesystem::path module = emu_engine_module();
  std::error_code ec;
  if (!std::filesystem::exists(module, ec)) {
    throw std::runtime_error("the emulator engine is not built (" + module.string() +
                             "): cmake --build --preset host --target pelkin_emu_engine, or "
                             "scripts/sim.sh --engine emu, builds it");
  }
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    throw std::runtime_error("cannot open the emulator engine: " + std::string(why ? why : "?"));
  }
  const auto open = reinterpret_cast<OpenEngine>(::dlsym(handle, "pk_open_emu_engine"));
  if (open == nullptr) {
    throw std::runtime_error("cannot open the emulator engine: " + module.string() +
                             " has no pk_open_emu_engine");
  }
  return open;
}

}  // namespace

std::filesystem::path emu_engine_module() { return PELKIN_EMU_ENGINE_MODULE; }

std::unique_ptr<Engine> open_emu_engine(const vb::BoardConfig& config,
                                        const std::filesystem::path& image,
                                        const EngineOptions& options) {
  OpenEngine open = &::pk_open_emu_engine;
  if (open == nullptr) open = open_module();
  char error[1024] = "";
  Engine* engine = open(&config, image.c_str(), &options, error, sizeof error);
  if (engine == nullptr) throw std::runtime_error(error);
  return std::unique_ptr<Engine>(engine);
}

}  // namespace pelkin::session
