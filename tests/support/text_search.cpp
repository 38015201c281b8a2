#include "text_search.h"

#include <regex>

namespace pelkin::test {
namespace {

Groups groups_of(const std::smatch& m) {
  Groups g;
  g.reserve(m.size());
  for (const auto& piece : m) g.push_back(piece.str());
  return g;
}

}  // namespace

std::optional<Groups> search(const std::string& text, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) return std::nullopt;
  return groups_of(m);
}

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

std::vector<Groups> search_all(const std::string& text, const std::string& pattern,
                               bool multiline) {
  const auto flags = multiline ? std::regex::ECMAScript | std::regex::multiline
                               : std::regex::ECMAScript;
  const std::regex re(pattern, flags);
  std::vector<Groups> all;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    all.push_back(groups_of(*it));
  }
  return all;
}

std::string replace_all(const std::string& text, const std::string& pattern,
                        const std::string& with) {
  return std::regex_replace(text, std::regex(pattern), with);
}

}  // namespace pelkin::test
