// Printable names of the engine's states.
#include "native/engine.h"

namespace pelkin::native {

const char* to_string(RunState s) {
  switch (s) {
    case RunState::Idle: return "Idle";
    case RunState::Suspended: return "Suspended";
    case RunState::Returned: return "Returned";
    case RunState::Halted: return "Halted";
  }
  return "?";
}

const char* to_string(HaltReason r) {
  switch (r) {
    case HaltReason::None: return "None";
    case HaltReason::MaskedSpin: return "MaskedSpin";
    case HaltReason::HandlerSpin: return "HandlerSpin";
    case HaltReason::NoInterrupt: return "NoInterrupt";
  }
  return "?";
}

}  // namespace pelkin::native
