// What every front end says about a run, in the same words: the status line, the message of the
// switch filter, the filter's figures for --report, and the report of the script's
// expectations.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "session/session.h"

namespace pelkin::kit {

// One line about the run: time, frames, the player's position, speed, state and theme ("starting"
// while the firmware's start-up has not set the player up), the buttons a bounce cleared, the
// engine's note, and the debugger (with its port while it is awaited).
std::string status_line(const session::Session& s);

// The latest thing the switch filter did, in words ("play armed: this press only arms its 70 ms
// filter"); empty before the first.
std::string switch_message(const session::Session& s);

// How many presses the filter armed, filtered and lost, and when each lost one was lost. One
// line each.
std::string switch_report(const session::Session& s);

// The script's expectations after a run.
struct ExpectationsReport {
  std::vector<session::ExpectResult> results;  // in script order
  size_t failed = 0;
  // One line per failure: "walk.txt:3: expected ...", the script's name made printable.
  std::vector<std::string> failures;
  // "expectations: 4 passed, 1 failed"
  std::string summary;
};
ExpectationsReport expectations_report(const session::Session& s);

}  // namespace pelkin::kit
