// A signal handler can only reach static storage, so the noted signal and the earlier actions
// live here.
#include "stop_signals.h"

#include <csignal>

namespace pelkin::sim {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kCount = sizeof kStopSignals / sizeof kStopSignals[0];

volatile std::sig_atomic_t g_received = 0;
struct sigaction g_old[kCount];

extern "C" void on_stop_signal(int sig) { g_received = sig; }

}  // namespace

StopSignals::StopSignals() {
  g_received = 0;
  for (size_t i = 0; i < kCount; ++i) {
    sigaction(kStopSignals[i], nullptr, &g_old[i]);
    if (g_old[i].sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;  // a write under way finishes; the loops look at the flag
    sigaction(kStopSignals[i], &sa, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (size_t i = 0; i < kCount; ++i) sigaction(kStopSignals[i], &g_old[i], nullptr);
}

int StopSignals::received() { return g_received; }

}  // namespace pelkin::sim
