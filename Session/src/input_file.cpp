/*
 * Opens a path for reading only if it is a regular file, and reads from it up to a byte limit. The
 * type is checked with fstat on the opened descriptor, so the check and the reads refer to the
 * same file. Each failure throws InputFileError with the system's reason or a plain description.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace pelkin::session {

InputFile::InputFile(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a pipe would wait for a writer before the type could be seen.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw InputFileError(std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw InputFileError(std::strerror(error));
  }
  // Folders, pipes, devices and sockets are refused here, and the descriptor is closed before
  // throwing.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw InputFileError(S_ISDIR(st.st_mode) ? "it is a folder"
                                             : "it is not a regular file (a pipe, device or socket)");
  }
  // fdopen keeps O_NONBLOCK, which has no effect on reads from a regular file.
  file_.reset(::fdopen(fd, "rb"));
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw InputFileError(std::strerror(error));
  }
}

std::string InputFile::read_at_most(size_t limit) {
  std::string out;
  char piece[16384];
  while (out.size() < limit) {
    const size_t want = std::min(sizeof piece, limit - out.size());
    errno = 0;
    const size_t got = std::fread(piece, 1, want, file_.get());
    out.append(piece, got);
    // A short read means end of file or an error, and ferror tells them apart. A file shorter than
    // limit returns all it had.
    if (got < want) {
      if (std::ferror(file_.get())) throw InputFileError(errno != 0 ? std::strerror(errno) : "a read failed");
      break;
    }
  }
  return out;
}

}  // namespace pelkin::session
