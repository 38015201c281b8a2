/*
 * Checks and decodes UTF-8 and turns arbitrary bytes into bounded, printable text for messages.
 * utf8_length validates one sequence, utf8_code_point decodes it, and printable uses both to copy
 * valid characters while escaping controls and bad bytes; in_quotes wraps that result.
 */
#include "session/text.h"

#include <algorithm>
#include <cstdio>

namespace pelkin::session {

// Returns the byte count of a well-formed sequence at i, 1 for ASCII, or 0 for anything invalid or
// cut short. Example: C3 A9 gives cp = (0x03 << 6) | 0x29 = 0xE9, so it returns 2.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i >= s.size()) return 0;
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07u;
  } else {
    return 0;  // a continuation byte, or a lead byte that can only start an overlong form
  }
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  // Indexed by n: the least code point each length may encode, so overlong forms such as E0 80 80
  // (giving 0) are refused.
  constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

uint32_t utf8_code_point(std::string_view s, size_t i) {
  const size_t n = utf8_length(s, i);
  const auto c = static_cast<unsigned char>(s[i]);
  // A byte with no valid sequence comes back as its own value.
  if (n <= 1) return c;
  uint32_t cp = c & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

std::string printable(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes) + 16);
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t n = utf8_length(text, i);
    // max_bytes bounds the input bytes taken, not the output, which escapes make longer.
    if (i + std::max<size_t>(n, 1) > max_bytes) break;  // never cut inside a character
    // The C1 controls (U+0080 to U+009F) are escaped as their bytes, like the C0 ones.
    if (n > 1 && !(n == 2 && utf8_code_point(text, i) < 0xA0)) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    if (n == 2) {
      char hex[12];
      std::snprintf(hex, sizeof hex, "\\x%02x\\x%02x", c, static_cast<unsigned char>(text[i + 1]));
      out += hex;
      i += 2;
      continue;
    }
    ++i;
    switch (c) {
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    // Invalid bytes (n == 0) and DEL also end up here, one escape per byte.
    if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string in_quotes(std::string_view text) { return "'" + printable(text) + "'"; }

}  // namespace pelkin::session
