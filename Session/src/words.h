// Splitting a script line into words: what the script parser and the expectation parser share.
#pragma once

#include <string_view>

namespace pelkin::session::words {

// Blanks between words: space and the other whitespace of a text line (not the newline).
inline bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits off the first word of `rest`; `rest` keeps what follows, without leading space.
inline std::string_view next_word(std::string_view& rest) {
  rest = trim(rest);
  size_t n = 0;
  while (n < rest.size() && !is_space(rest[n])) ++n;
  std::string_view word = rest.substr(0, n);
  rest = trim(rest.substr(n));
  return word;
}

}  // namespace pelkin::session::words
