/*
 * Joins the interactive note and the switch filter's message, two spaces apart when both show.
 */
#include "kit/message_line.h"

namespace pelkin::kit {

std::string message_line(Interactive& interactive) {
  std::string line = interactive.note();
  const std::string filter = interactive.filter_message();
  if (!filter.empty()) line += (line.empty() ? "" : "  ") + filter;
  return line;
}

}  // namespace pelkin::kit
