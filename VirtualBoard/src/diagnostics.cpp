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
