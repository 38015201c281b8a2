// The exit status of pelkin-sim: the same for both engines and every front end.
#pragma once

#include "session/session.h"

namespace pelkin::sim {

enum ExitStatus : int {
  kExitOk = 0,              // ran as asked
  kExitBadInput = 1,        // bad input (usage, option, file) or an output that failed
  kExitFirmwareFailed = 2,  // the firmware faulted or halted where it must not
  kExitExpectFailed = 3,    // a scenario expectation failed
  kExitEnginesPart = 4,     // --engine both: the two engines did not do the same
};
// A front end that stop signal N ended exits with 128 + N (stopped_by() of stop_signals.h).

// 0 or 2 for a run that has ended.
inline int exit_status(const session::Session& s) {
  return s.firmware_failed() ? kExitFirmwareFailed : kExitOk;
}

}  // namespace pelkin::sim
