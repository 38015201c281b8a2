// The emulator engine opened from its module (built beside the program) when a run asks for it:
// a program that runs the firmware built for the PC neither builds nor loads the emulator.
#pragma once

#include <filesystem>
#include <memory>

#include "session/engine.h"

namespace pelkin::session {

// Where the module is: the build's own.
std::filesystem::path emu_engine_module();

// The chip image at `image` on a fresh board made from `config`, in the emulator. Throws
// std::runtime_error when the module is not built (naming the command that builds it) or cannot
// be opened, and with the emulator's message when the image cannot be loaded.
std::unique_ptr<Engine> open_emu_engine(const vb::BoardConfig& config,
                                        const std::filesystem::path& image,
                                        const EngineOptions& options = {});

}  // namespace pelkin::session
