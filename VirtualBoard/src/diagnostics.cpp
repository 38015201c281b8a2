#include "vb/diagnostics.h"

#include <cstdio>

namespace vb {

const char* to_string(DiagKind kind) {
  switch (kind) {
    case DiagKind::Unmapped: return "Unmapped";
    case DiagKind::Unmodelled: return "Unmodelled";
    case DiagKind::ClockOff: return "ClockOff";
    case DiagKind::RuleBroken: return "RuleBroken";
    case DiagKind::Unsupported: return "Unsupported";
  }
  return "?";
}

std::string to_string(const Diagnostic& d) {
  char head[160];
  std::snprintf(head, sizeof head, "[%.3f ms] %s %s%s%s @0x%08X value 0x%08X: ", to_ms(d.time),
                to_string(d.kind), d.model.c_str(), d.reg.empty() ? "" : " ", d.reg.c_str(),
                static_cast<unsigned>(d.address), static_cast<unsigned>(d.value));
  return head + d.message;
}

}  // namespace vb

#include "diag_log.h"

namespace vb {

void DiagLog::add(Diagnostic d) {
  ++counts_[static_cast<size_t>(d.kind)];
  if (print_) {
    // One line per distinct event: the same register misused in a loop prints once.
    std::string key = std::string(to_string(d.kind)) + '|' + d.model + '|' + d.reg + '|' + d.message;
    if (printed_.insert(std::move(key)).second) {
      std::fprintf(stderr, "vboard: %s\n", to_string(d).c_str());
    }
  }
  if (kept_.size() < kKept) kept_.push_back(std::move(d));
}

void DiagLog::clear() {
  kept_.clear();
  counts_ = {};
}

}  // namespace vb
