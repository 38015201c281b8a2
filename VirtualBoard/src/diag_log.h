// The board's record of diagnostics: every occurrence is counted, the first ones are kept in
// full, and each distinct kind of event is printed once.
#pragma once

#include <array>
#include <set>
#include <string>
#include <vector>

#include "vb/diagnostics.h"

namespace vb {

class DiagLog {
 public:
  // Entries kept in full; further ones are only counted (a polling loop on an unmapped
  // register would otherwise fill memory).
  static constexpr size_t kKept = 10'000;

  explicit DiagLog(bool print) : print_(print) {}

  void add(Diagnostic d);
  const std::vector<Diagnostic>& all() const { return kept_; }
  size_t count(DiagKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  void clear();

 private:
  bool print_;
  std::vector<Diagnostic> kept_;
  std::array<size_t, 5> counts_{};
  std::set<std::string> printed_;
};

}  // namespace vb
