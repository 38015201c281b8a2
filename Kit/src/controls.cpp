#include "kit/controls.h"

namespace pelkin::kit {

std::optional<Button> button_for_key(char key) {
  switch (key) {
    case 't': case 'T': case '1': return Button::Theme;
    case 'l': case 'L': case '2': return Button::Loop;
    case 'b': case 'B': case '3': return Button::Backward;
    case 'p': case 'P': case '4': return Button::Play;
    case 'f': case 'F': case '5': return Button::Forward;
    case 's': case 'S': case '6': return Button::Speed;
    default: return std::nullopt;
  }
}

Command command_for_key(char key) {
  switch (key) {
    case ' ': return Command::Pause;
    case 'n': case 'N': return Command::StepFrame;
    case '+': case '=': return Command::Faster;
    case '-': case '_': return Command::Slower;
    case '0': return Command::RealTime;
    case 'c': case 'C': return Command::Screenshot;
    case 'o': case 'O': return Command::Colour;
    case 'h': case 'H': case '?': return Command::Help;
    case 'q': case 'Q': case 27: return Command::Quit;
    default: return Command::None;
  }
}

std::string window_help(unsigned min_hold_ms) {
  const std::string hold =
      min_hold_ms == 0 ? "" : ", " + std::to_string(min_hold_ms) + " ms at least";
  return "buttons: t l b p f s or 1-6 (held while the key is down" + hold + "; arrows wind)  "
         "space pause  n next frame  + - 0 pace  c screenshot  o colour  h help  q quit";
}

}  // namespace pelkin::kit
