#include "report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "session/text.h"

namespace pelkin::sim {
namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

ReportFile::ReportFile(const std::string& path) : path_(path) {
  const std::string name = session::in_quotes(path);
  struct stat target{}, out{};
  if (::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
      same_file(target, out)) {
    // Written through standard output's own descriptor: opening the path anew would start a
    // second offset in the same file (and empty a redirected one).
    std::fflush(stdout);
    fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
      throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
    }
    return;  // pictures into the current folder: the path names no folder to put them in
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd_ < 0) throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) pictures_dir_ = std::filesystem::path(path).parent_path();
}

ReportFile::~ReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ReportFile::write(const std::string& text) {
  const std::string failed = "cannot write " + session::in_quotes(path_) + ": ";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(failed + std::strerror(n < 0 ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw std::runtime_error(failed + std::strerror(errno));
}

}  // namespace pelkin::sim
