// Any text as a script: it parses, or it is refused with a ScriptError; nothing else may come
// out (a crash, a sanitizer report, another exception, a read that never ends). What parses is
// checked against a frame, as a run would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_folder.h"
#include "session/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin::session;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Script script;
  try {
    script = parse_script(text, "fuzz.txt", pelkin::fuzz::fuzz_folder());
  } catch (const ScriptError&) {
    return 0;
  }
  PanelImage frame{};
  frame[3] = 0x5A;
  PlayerView player;
  for (const ScriptCheck& c : script.checks) {
    (void)check_expectation(c.expect, ExpectInput{frame, player, 7});
  }
  for (const ScriptWait& w : script.waits) {
    (void)check_expectation(w.check.expect, ExpectInput{frame, player, 7});
  }
  (void)script.length_ms();
  return 0;
}
