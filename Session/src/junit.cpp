// JUnit XML: the small common subset that Jenkins, GitLab and GitHub's test reporters all read.
#include "session/junit.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace pelkin::session {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] (no overlongs, surrogates or values past
// U+10FFFF), or 0.
size_t utf8_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07u;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0u) != 0x80u) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3Fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      const size_t n = utf8_length(s, i);
      if (n == 0) {
        out += '?';
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\n': out += "&#10;"; break;  // kept in attributes, where a raw newline is a space
      case '\t': out += "&#9;"; break;
      case '\r': out += "&#13;"; break;
      default: out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    ++i;
  }
  return out;
}

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

std::string junit_xml(std::string_view suite, std::string_view engine,
                      const std::vector<ExpectResult>& results) {
  size_t failures = 0;
  for (const ExpectResult& r : results) failures += r.passed ? 0 : 1;
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"0\"";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<testsuites name=\"pelkin-sim\"" + counts + " time=\"0\">\n";
  xml += "  <testsuite name=\"" + escape(suite) + "\"" + counts + " time=\"0\">\n";
  xml += "    <properties>\n      <property name=\"engine\" value=\"" + escape(engine) +
         "\"/>\n    </properties>\n";
  const std::string classname = escape("pelkin-sim." + std::string(engine));
  for (const ExpectResult& r : results) {
    xml += "    <testcase name=\"" + escape(std::string(suite) + ":" + std::to_string(r.line) + ": " + r.text) +
           "\" classname=\"" + classname + "\" time=\"0\"";
    if (r.passed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n      <failure message=\"" + escape(first_line(r.message)) +
           "\" type=\"expectation\">" + escape(r.message) + "</failure>\n    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

void write_junit(const std::filesystem::path& path, std::string_view suite, std::string_view engine,
                 const std::vector<ExpectResult>& results) {
  const std::string xml = junit_xml(suite, engine, results);
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write '" + path.string() + "': " + std::strerror(errno));
  out << xml;
  out.close();
  if (!out) throw std::runtime_error("cannot write '" + path.string() + "'");
}

}  // namespace pelkin::session
