#include "vb/diagnostics.h"

#include <cctype>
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

std::string DiagLog::kind_key(const Diagnostic& d) {
  std::string key = std::string(to_string(d.kind)) + '|' + d.model + '|' + d.reg + '|';
  const std::string& m = d.message;
  for (size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    const bool digit = c >= '0' && c <= '9';
    if (!digit) {
      key += c;
      continue;
    }
    // A number (decimal, or hexadecimal after 0x) becomes one '#'.
    size_t j = i + 1;
    if (c == '0' && j < m.size() && (m[j] == 'x' || m[j] == 'X')) ++j;
    while (j < m.size() && std::isxdigit(static_cast<unsigned char>(m[j]))) ++j;
    key += '#';
    i = j - 1;
  }
  return key;
}

void DiagLog::add(Diagnostic d) {
  ++counts_[static_cast<size_t>(d.kind)];
  if (print_) {
    // One line per kind of event: the same register misused in a loop prints once, whatever
    // values it is written.
    std::string key = kind_key(d);
    auto it = seen_.find(key);
    if (it != seen_.end()) {
      ++it->second.count;
    } else if (seen_.size() < kKinds) {
      const std::string line = to_string(d);
      std::fprintf(stderr, "vboard: %s\n", line.c_str());
      seen_.emplace(std::move(key), Seen{line, 1});
    } else {
      ++unsorted_;
    }
  }
  if (kept_.size() < kKept) kept_.push_back(std::move(d));
}

DiagLog::~DiagLog() {
  if (!print_) return;
  for (const auto& [key, seen] : seen_) {
    if (seen.count > 1) {
      std::fprintf(stderr, "vboard: %zu times in all: %s\n", seen.count, seen.first.c_str());
    }
  }
  if (unsorted_ > 0) {
    std::fprintf(stderr, "vboard: %zu more diagnostics of kinds beyond the first %zu, not shown\n",
                 unsorted_, kKinds);
  }
}

void DiagLog::clear() {
  kept_.clear();
  counts_ = {};
}

}  // namespace vb
