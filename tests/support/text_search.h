// Regular expressions over program output, behind one small interface. <regex> is among the
// most expensive standard headers to compile; its templates are instantiated once, in
// text_search.cpp, instead of in every test that reads a program's output.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pelkin::test {

// The pieces of one match: [0] the whole match, [1] ... the groups (empty when a group took no
// part in it).
using Groups = std::vector<std::string>;

// The first match of PATTERN (ECMAScript syntax) anywhere in TEXT, or nothing.
std::optional<Groups> search(const std::string& text, const std::string& pattern);
// Whether PATTERN matches the whole of TEXT.
bool matches(const std::string& text, const std::string& pattern);
// Every match of PATTERN in TEXT, in order; with `multiline`, ^ and $ also match at line breaks.
std::vector<Groups> search_all(const std::string& text, const std::string& pattern,
                               bool multiline = false);
// TEXT with every match of PATTERN replaced by WITH (ECMAScript format: $1 for a group).
std::string replace_all(const std::string& text, const std::string& pattern,
                        const std::string& with);

}  // namespace pelkin::test
