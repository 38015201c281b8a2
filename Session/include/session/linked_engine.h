// The firmware compiled for the PC and linked into the program itself, for builds that cannot
// load images (WebAssembly in the browser). Its variables start zeroed once per process, so a
// process runs it on one board once: a fresh board needs a fresh process (a fresh module
// instance in the browser).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "native/engine.h"
#include "session/engine.h"

namespace pelkin::session {

struct LinkedFirmware {
  native::FirmwareHooks hooks;  // {&pk_host_attach, &SysTick_Handler}
  int (*entry)() = nullptr;     // the firmware's main
  // The bytes of the firmware's variable `name` (at least "player" and "menu_white_theme"),
  // empty for a name it does not know.
  std::span<const uint8_t> (*object)(const char* name) = nullptr;
};

// Starts the firmware's entry on a fresh board made from `config`.
std::unique_ptr<Engine> make_linked_engine(const vb::BoardConfig& config,
                                           const LinkedFirmware& firmware);

}  // namespace pelkin::session
