// A file descriptor closed when it goes out of scope, for the readers of the image's file
// (libelf, libdw) that take a descriptor rather than a path.
#pragma once

#include <unistd.h>

namespace pelkin::emu {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace pelkin::emu
