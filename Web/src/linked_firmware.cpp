#include "linked_firmware.h"

#include <string_view>
#include <vector>

#include "menu_interface.h"
#include "pk_host.h"
#include "session/linked_engine.h"
#include "session/player.h"
#include "stm32f1xx_hal.h"
#include "stm32f1xx_it.h"

extern "C" {
int pk_web_firmware_main(void);
extern PlayerTypeDef player;  // defined by the firmware's main.cpp
// The bounds of the firmware's variables, from the object the firmware is linked into
// (CMakeLists.txt): its initialised data, then its zeroed data, each between two markers.
extern char pk_web_firmware_data_begin, pk_web_firmware_data_end;
extern char pk_web_firmware_bss_begin, pk_web_firmware_bss_end;
}

namespace pelkin::web {
namespace {

using native::MemoryRange;

std::span<const uint8_t> firmware_object(const char* name) {
  const std::string_view n(name);
  if (n == session::kPlayerSymbol) return {reinterpret_cast<const uint8_t*>(&player), sizeof player};
  if (n == session::kThemeSymbol) {
    return {reinterpret_cast<const uint8_t*>(&menu_white_theme), sizeof menu_white_theme};
  }
  // The tick the switch filter stamps with: without it nothing can say what the filter did.
  if (n == session::kTickSymbol) {
    return {reinterpret_cast<const uint8_t*>(const_cast<uint32_t*>(&uwTick)), sizeof uwTick};
  }
  return {};
}

MemoryRange between(const char& first, const char& last) {
  return {&first, static_cast<size_t>(&last - &first) + 1};
}

// Every variable the firmware may write, less the register stand-ins (never written as memory).
// Should the linker ever have placed one of the firmware's known variables outside the
// markers, the bounds cannot be trusted: no ranges, and so no skipping.
std::vector<MemoryRange> firmware_data() {
  std::vector<MemoryRange> data = {between(pk_web_firmware_data_begin, pk_web_firmware_data_end),
                                   between(pk_web_firmware_bss_begin, pk_web_firmware_bss_end)};
  for (const char* name : {session::kPlayerSymbol, session::kThemeSymbol, session::kTickSymbol}) {
    const std::span<const uint8_t> object = firmware_object(name);
    if (!native::covers(data, {object.data(), object.size()})) return {};
  }
  if (&pk_web_firmware_data_end < &pk_web_firmware_data_begin ||
      &pk_web_firmware_bss_end < &pk_web_firmware_bss_begin) {
    return {};
  }
  MemoryRange registers;
  pk_host_register_space(&registers.begin, &registers.size);
  return native::without(data, registers);
}

}  // namespace

std::unique_ptr<session::Engine> open_linked_firmware(const vb::BoardConfig& board, bool fast_forward) {
  session::LinkedFirmware fw;
  fw.hooks = {&pk_host_attach, &SysTick_Handler};
  if (fast_forward) fw.hooks.data = firmware_data();
  fw.entry = &pk_web_firmware_main;
  fw.object = &firmware_object;
  return session::make_linked_engine(board, fw);
}

}  // namespace pelkin::web
