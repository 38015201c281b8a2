// The message line of the interactive front ends, under the status line: what the last command
// did ("saved pelkin-1.234s.png") and, for a few seconds, what the firmware's switch filter did
// with the latest press ("play armed: this press only arms its 70 ms filter"), side by side.
#pragma once

#include <string>

#include "kit/interactive.h"

namespace pelkin::kit {

// Empty when there is nothing to say. Reads the switch filter's verdicts (filter_message).
std::string message_line(Interactive& interactive);

}  // namespace pelkin::kit
