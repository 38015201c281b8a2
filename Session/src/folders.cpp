/*
 * Checks before anything runs that a folder exists and that this process may write into it, and
 * throws a runtime_error prefixed with `what` otherwise.
 */
#include "folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "session/text.h"

namespace pelkin::session {

void require_writable_folder(const std::filesystem::path& folder, const std::string& what) {
  // An empty path means the current folder, so "." is both the folder checked and the name shown
  // in the message.
  const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
  std::error_code ec;
  // The error_code form turns any failure to stat the path into "does not exist" instead of
  // throwing filesystem_error.
  if (!std::filesystem::is_directory(f, ec)) {
    throw std::runtime_error(what + ": folder " + in_quotes(f.string()) + " does not exist");
  }
  // X_OK on a folder is search permission, which creating files inside it needs as well as W_OK.
  if (::access(f.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error(what + ": cannot write into " + in_quotes(f.string()) + ": " +
                             std::strerror(errno));
  }
}

}  // namespace pelkin::session
