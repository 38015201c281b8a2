/*
 * Maps a typed character to a board button or a front-end command, and builds the one-line key
 * help for a window.
 */
#include "kit/controls.h"

namespace pelkin::kit {

std::optional<Button> button_for_key(char key) {
  // From the board's button table: its key, the key's capital, or the digit of its place.
  for (size_t i = 0; i < vb::kButtonTable.size(); ++i) {
    const vb::ButtonFacts& f = vb::kButtonTable[i];
    // The table is searched in order and the first match wins; place i also answers to the digit
    // '1' + i, so the first button takes '1'; the capital test only makes sense for a lowercase
    // key.
    if (key == f.key || key == f.key - 'a' + 'A' || key == static_cast<char>('1' + i)) return f.button;
  }
  return std::nullopt;
}

Command command_for_key(char key) {
  switch (key) {
    case ' ': return Command::Pause;
    case 'n': case 'N': return Command::StepFrame;
    case '+': case '=': return Command::Faster;
    case '-': case '_': return Command::Slower;
    case '0': return Command::RealTime;
    case 'c': case 'C': return Command::Screenshot;
    case 'e': case 'E': return Command::Checkpoint;
    case 'o': case 'O': return Command::Colour;
    case 'h': case 'H': case '?': return Command::Help;
    // 27 is the Escape character.
    case 'q': case 'Q': case 27: return Command::Quit;
    default: return Command::None;
  }
}

std::string window_help(unsigned min_hold_ms) {
  // Zero leaves the note out; 70 gives " (70 ms at least)" after the button keys.
  const std::string hold =
      min_hold_ms == 0 ? "" : " (" + std::to_string(min_hold_ms) + " ms at least)";
  // The key list is literal text, not built from the button table.
  return "q quit  h help  space pause  n next frame  + - 0 pace  c screenshot  e checkpoint  o colour  "
         "t l b p f s or 1-6 hold buttons" + hold + "  arrows wind";
}

}  // namespace pelkin::kit
