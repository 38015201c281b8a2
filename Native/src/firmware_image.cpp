#include "native/firmware_image.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace pelkin::native {

namespace {

// The firmware is a few hundred KiB; anything far larger is the wrong file.
constexpr off_t kMaxImageBytes = off_t{64} << 20;

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
  throw std::runtime_error("cannot load firmware image " + ("'" + path.string() + "'") + ": " + why);
}

// A private copy of the library in memory (a memfd), so that the loader maps it again instead
// of handing back the copy an earlier board already uses. Nothing is written to disk, so
// nothing is left behind however the program ends. Returns the memfd; the loader finds it as
// /proc/self/fd/N, and it stays open while the library is loaded so no later copy can reuse
// the name.
int private_copy(const std::filesystem::path& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) refuse(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int error = errno;
    ::close(in);
    refuse(path, std::strerror(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(in);
    refuse(path, "not a regular file");
  }
  if (st.st_size > kMaxImageBytes) {
    ::close(in);
    refuse(path, std::to_string(st.st_size) + " bytes, more than the 64 MiB an image may have");
  }
  const int fd = static_cast<int>(::memfd_create("pelkin-image", MFD_CLOEXEC));
  if (fd < 0) {
    const int error = errno;
    ::close(in);
    refuse(path, std::string("cannot make a private copy: ") + std::strerror(error));
  }
  char buf[1 << 16];
  off_t total = 0;
  std::string failure;
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    total += n;
    if (total > kMaxImageBytes) {  // the file grew while it was read
      failure = "more than the 64 MiB an image may have";
      break;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failure = std::string("cannot make a private copy: ") + std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!failure.empty()) break;
  }
  ::close(in);
  if (!failure.empty()) {
    ::close(fd);
    refuse(path, failure);
  }
  return fd;
}

// The writable segments of the loaded library (its .data, .bss and what the loader relocates).
std::vector<MemoryRange> writable_segments(void* handle) {
  struct Search {
    const link_map* map = nullptr;
    std::vector<MemoryRange> ranges;
  } search;
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  search.map = map;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& s = *static_cast<Search*>(data);
        if (info->dlpi_addr != s.map->l_addr || info->dlpi_name == nullptr ||
            std::strcmp(info->dlpi_name, s.map->l_name) != 0) {
          return 0;
        }
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0 && ph.p_memsz > 0) {
            s.ranges.push_back({reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr),
                                static_cast<size_t>(ph.p_memsz)});
          }
        }
        // What the loader made read-only after relocating it can no longer change.
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_GNU_RELRO) {
            s.ranges = without(s.ranges, {reinterpret_cast<const void*>(info->dlpi_addr + ph.p_vaddr),
                                          static_cast<size_t>(ph.p_memsz)});
          }
        }
        return 1;
      },
      &search);
  return search.ranges;
}

}  // namespace

FirmwareImage::FirmwareImage(const std::filesystem::path& path) : path_(path) {
  copy_fd_ = private_copy(path);
  const std::string copy = "/proc/self/fd/" + std::to_string(copy_fd_);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* err = dlerror();
    // The loader names the private copy it was given; the user knows the file by its own name.
    std::string why = err ? err : "?";
    if (why.rfind(copy + ": ", 0) == 0) why.erase(0, copy.size() + 2);
    ::close(copy_fd_);
    copy_fd_ = -1;
    throw std::runtime_error("cannot load firmware image " + ("'" + path.string() + "'") + ": " + why);
  }
}

FirmwareImage::~FirmwareImage() { release(); }

void FirmwareImage::release() {
  if (handle_ != nullptr) dlclose(handle_);
  if (copy_fd_ >= 0) ::close(copy_fd_);
  handle_ = nullptr;
  copy_fd_ = -1;
}

FirmwareImage::FirmwareImage(FirmwareImage&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      copy_fd_(std::exchange(other.copy_fd_, -1)) {}

FirmwareImage& FirmwareImage::operator=(FirmwareImage&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    copy_fd_ = std::exchange(other.copy_fd_, -1);
  }
  return *this;
}

void* FirmwareImage::find(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::span<const uint8_t> FirmwareImage::object(const char* name) const {
  void* p = find(name);
  if (p == nullptr) return {};
  Dl_info info;
  const ElfW(Sym)* sym = nullptr;
  if (dladdr1(p, &info, reinterpret_cast<void**>(const_cast<ElfW(Sym)**>(&sym)), RTLD_DL_SYMENT) == 0 || sym == nullptr) {
    return {};
  }
  return {static_cast<const uint8_t*>(p), static_cast<size_t>(sym->st_size)};
}

void* FirmwareImage::require(const char* name) const {
  void* p = find(name);
  if (p == nullptr) throw std::runtime_error(std::string("firmware image ") + path_.string() + " has no symbol " + name);
  return p;
}

FirmwareHooks FirmwareImage::hooks() const {
  FirmwareHooks h;
  h.attach = function<void(const PkHostOps*, void*)>("pk_host_attach");
  h.systick_handler = reinterpret_cast<void (*)()>(find("SysTick_Handler"));
  if (handle_ != nullptr) h.data = writable_segments(handle_);
  // The register stand-ins are never written as memory: comparing them would only cost time.
  if (void* fn = find("pk_host_register_space"); fn != nullptr && !h.data.empty()) {
    MemoryRange hole;
    reinterpret_cast<void (*)(const void**, size_t*)>(fn)(&hole.begin, &hole.size);
    h.data = without(h.data, hole);
  }
  return h;
}

}  // namespace pelkin::native
