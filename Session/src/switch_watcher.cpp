// The switch watcher: a sample of the contacts and the switch records whenever the run moves,
// which is often enough to see every press the filter arms, filters or loses.
#include "session/session.h"
#include "session/sinks.h"

namespace pelkin::session {

void SwitchWatcher::moved(const Session& session) {
  const auto switches = session.engine().switches();
  const auto tick = session.engine().tick();
  if (!switches || !tick) return;
  std::array<bool, vb::kButtonCount> down{};
  for (size_t i = 0; i < down.size(); ++i) down[i] = session.button_down(static_cast<vb::Button>(i));
  watch_.observe(down, *switches, *tick);
}

}  // namespace pelkin::session
