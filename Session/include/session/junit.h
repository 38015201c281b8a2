// The expectations of a run as a JUnit XML report, the format CI systems read test results in.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "session/session.h"

namespace pelkin::session {

// The report as text: one test suite named `suite` (the script) holding one test case per
// expectation, named "<suite>:<line>: <line's text>", with a <failure> for each that failed
// (its first line as the message, the whole message as the text); a wait line's case holds
// the instants of its waiting as its <system-out>. `engine` goes into the
// class name, so that the same script run on both engines gives distinct cases. Text that XML
// cannot carry (control characters, bytes that are not UTF-8) is replaced by '?'.
std::string junit_xml(std::string_view suite, std::string_view engine,
                      const std::vector<ExpectResult>& results);

// Writes junit_xml(...) to `path`. Throws std::runtime_error naming the file and the system's
// reason at the first call that fails.
void write_junit(const std::filesystem::path& path, std::string_view suite, std::string_view engine,
                 const std::vector<ExpectResult>& results);

}  // namespace pelkin::session
