#include <chrono>
#include <cstdio>

#include "frontends.h"

namespace pelkin::sim {

int run_headless(Session& session, const FrontEndOptions& options) {
  const auto wall0 = std::chrono::steady_clock::now();
  const vb::Ticks start = session.now();
  session.run_to_end();
  session.close();
  std::printf("%s\n", session.status_line().c_str());
  if (options.report) {
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double virt = vb::to_seconds(session.now() - start);
    std::printf("ran %.3f virtual s in %.3f wall s: %.2f virtual s per wall s\n", virt, wall,
                wall > 0 ? virt / wall : 0.0);
    std::fputs(session.engine().report().c_str(), stdout);
  }
  return 0;
}

}  // namespace pelkin::sim
