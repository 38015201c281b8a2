// The board's record of diagnostics: every occurrence is counted, the first ones are kept in
// full, and each kind of event is printed once: the first time it happens, with a count of its
// repeats when the log ends.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "vb/diagnostics.h"

namespace vb {

class DiagLog {
 public:
  // Entries kept in full; further ones are only counted (a polling loop on an unmapped
  // register would otherwise fill memory).
  static constexpr size_t kKept = 10'000;
  // Kinds of event told apart for printing; beyond these, new kinds are only counted, so an
  // image that writes ever new values cannot grow the log without bound.
  static constexpr size_t kKinds = 1'000;

  explicit DiagLog(bool print) : print_(print) {}
  // Prints how often each printed event happened, for those that happened more than once.
  ~DiagLog();
  DiagLog(const DiagLog&) = delete;
  DiagLog& operator=(const DiagLog&) = delete;

  void add(Diagnostic d);
  const std::vector<Diagnostic>& all() const { return kept_; }
  size_t count(DiagKind kind) const { return counts_[static_cast<size_t>(kind)]; }
  void clear();

  // What the board reports (the entries and the counts), for a board's snapshot. What has been
  // printed stays printed: an event met again after a restore is not printed a second time.
  struct State {
    std::vector<Diagnostic> kept;
    std::array<size_t, 5> counts{};
  };
  State save() const { return {kept_, counts_}; }
  void restore(const State& s) {
    kept_ = s.kept;
    counts_ = s.counts;
  }

  // What makes two events the same kind: kind, model, register and the message with its
  // numbers left out ("SCL at 410000 Hz ..." and "SCL at 420000 Hz ..." are one kind).
  static std::string kind_key(const Diagnostic& d);

 private:
  struct Seen {
    std::string first;  // the first event of this kind, as printed
    size_t count = 0;
  };
  bool print_;
  std::vector<Diagnostic> kept_;
  std::array<size_t, 5> counts_{};
  std::map<std::string, Seen> seen_;
  size_t unsorted_ = 0;  // events of kinds beyond kKinds
};

}  // namespace vb
