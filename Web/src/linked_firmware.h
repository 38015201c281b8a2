// The firmware linked into the page's module, run by the native runner on a board of its own.
#pragma once

#include <memory>

#include "session/engine.h"
#include "vb/board.h"

namespace pelkin::web {

// The firmware's engine on a fresh board made from `board`. With `fast_forward` it lets the
// rounds of the firmware's idle loops that only repeat themselves pass at once (the same frames,
// trace and states); without, every round runs. The firmware's variables start zeroed once per
// module instance, so an instance opens it once.
std::unique_ptr<session::Engine> open_linked_firmware(const vb::BoardConfig& board, bool fast_forward);

}  // namespace pelkin::web
