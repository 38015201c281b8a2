// JUnit XML: the small common subset that Jenkins, GitLab and GitHub's test reporters all read.
#include "session/junit.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "session/text.h"

namespace pelkin::session {
namespace {

// Escapes `s` for XML text and attributes. A byte of 0x80 or more starts a sequence that is copied
// whole when utf8_length accepts it (a non-zero length). When utf8_length returns 0, that one byte
// becomes '?' and the scan moves on by one. The five markup characters become entities, and other
// control bytes and DEL become '?', since XML 1.0 cannot carry them.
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
      // Tab and carriage return are kept as character references for the same reason as the
      // newline: raw ones in an attribute are normalised to spaces.
      case '\t': out += "&#9;"; break;
      case '\r': out += "&#13;"; break;
      default: out += (u < 0x20 || u == 0x7F) ? '?' : c;
    }
    ++i;
  }
  return out;
}

// Returns the text before the first newline, or the whole of `s` when there is none (find gives
// npos, and substr takes the rest). The failure's message attribute holds only this line; the
// element body holds the full message.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

// Builds the whole report in memory as one suite with one testcase per result. The testsuites and
// testsuite elements carry the same counts, and errors, skipped and time are always zero. Example:
// three results, one of which failed, give tests="3" failures="1" on both elements.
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
  // Every testcase shares one classname, so it is escaped once, outside the loop.
  const std::string classname = escape("pelkin-sim." + std::string(engine));
  for (const ExpectResult& r : results) {
    // A case is named suite, script line and expectation text, e.g. "boot.txt:12: expect …".
    xml += "    <testcase name=\"" + escape(std::string(suite) + ":" + std::to_string(r.line) + ": " + r.text) +
           "\" classname=\"" + classname + "\" time=\"0\"";
    // A wait's instants, met or not, go with it as its output, and so do a failure's pictures,
    // in the form CI systems attach files by (Jenkins' JUnit attachments, GitLab's reports).
    std::string text = escape(wait_instants(r));
    for (const std::filesystem::path& p : r.pictures) {
      // `text` is already escaped, so the separator is written as the entity itself and must not
      // pass through escape again.
      text += (text.empty() ? "" : "&#10;") + std::string("[[ATTACHMENT|") + escape(p.string()) + "]]";
    }
    const std::string out = text.empty() ? "" : "      <system-out>" + text + "</system-out>\n";
    // A passed case with no output closes as an empty element. Any other case gets a body: a
    // failure element first, then the output.
    if (r.passed && out.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (!r.passed) {
      xml += "      <failure message=\"" + escape(first_line(r.message)) + "\" type=\"expectation\">" +
             escape(r.message) + "</failure>\n";
    }
    xml += out + "    </testcase>\n";
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

// Writes with POSIX open/write so that each failure carries errno's text. O_TRUNC replaces an
// earlier report, O_CLOEXEC keeps the descriptor out of child processes, and O_NOCTTY stops a
// terminal path from becoming the controlling terminal.
void write_junit(const std::filesystem::path& path, std::string_view suite, std::string_view engine,
                 const std::vector<ExpectResult>& results) {
  const std::string xml = junit_xml(suite, engine, results);
  const std::string failed = "cannot write " + in_quotes(path.string()) + ": ";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) throw std::runtime_error(failed + std::strerror(errno));
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop runs until all are written. EINTR is
  // retried, and a write of zero bytes is reported as EIO so the loop cannot spin.
  while (done < xml.size()) {
    const ssize_t n = ::write(fd, xml.data() + done, xml.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      throw std::runtime_error(failed + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  // The result of close is checked too, because some file systems only report a write error at
  // close.
  if (::close(fd) != 0) throw std::runtime_error(failed + std::strerror(errno));
}

}  // namespace pelkin::session
