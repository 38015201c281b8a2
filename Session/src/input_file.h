// Files the session layer reads as input (frame files of expectations): regular files only, so
// that a path naming a pipe, a device or a folder is refused before anything is read from it,
// rather than waiting on a pipe for ever or reading /dev/zero until memory runs out.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace pelkin::session {

// The message is the reason alone ("No such file or directory", "it is a folder"); the caller
// names the file.
class InputFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InputFile {
 public:
  // Opens `path` (links followed) for reading. Throws InputFileError when it cannot be opened or
  // is not a regular file; a pipe is never waited on.
  explicit InputFile(const std::filesystem::path& path);

  std::FILE* get() const { return file_.get(); }

  // Up to `limit` bytes from the current position. Throws InputFileError on a read error.
  std::string read_at_most(size_t limit);

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace pelkin::session
