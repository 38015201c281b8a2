// Any bytes as the frame file of an `expect frame` line: the first byte says whether the file
// is named as a PNG or as a text frame, the rest is the file. It is read, or refused with a
// ScriptError that names the line; nothing else may come out.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz_folder.h"
#include "session/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pelkin::session;
  if (size == 0) return 0;
  const std::string name = (data[0] & 1) != 0 ? "in.png" : "in.txt";
  {
    std::ofstream out(pelkin::fuzz::fuzz_folder() / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  try {
    const Script script = parse_script("0 expect frame " + name + "\n", "fuzz.txt", pelkin::fuzz::fuzz_folder());
    const PanelImage frame{};
    (void)check_expectation(script.checks.at(0).expect, ExpectInput{frame, std::nullopt, 0});
  } catch (const ScriptError& e) {
    if (std::string(e.what()).rfind("fuzz.txt:1: ", 0) != 0) __builtin_trap();
  }
  return 0;
}
