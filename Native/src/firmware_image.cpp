#include "native/firmware_image.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

namespace pelkin::native {

namespace {

// A private copy of the library, so that the loader maps it again instead of handing back the
// copy an earlier board already uses. The copy is removed once loaded.
std::string private_copy(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read firmware image " + path.string());
  std::string name = (std::filesystem::temp_directory_path() / "pelkin-image-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot create a copy of " + path.string() + ": " + std::strerror(errno));
  char buf[1 << 16];
  bool ok = true;
  while (ok && in) {
    in.read(buf, sizeof buf);
    const auto n = static_cast<size_t>(in.gcount());
    size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd, buf + done, n - done);
      if (w <= 0) {
        ok = false;
        break;
      }
      done += static_cast<size_t>(w);
    }
  }
  ::close(fd);
  if (!ok) {
    std::filesystem::remove(name);
    throw std::runtime_error("cannot copy firmware image " + path.string());
  }
  return name;
}

}  // namespace

FirmwareImage::FirmwareImage(const std::filesystem::path& path) : path_(path) {
  const std::string copy = private_copy(path);
  handle_ = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  const char* err = handle_ == nullptr ? dlerror() : nullptr;
  std::error_code ignored;
  std::filesystem::remove(copy, ignored);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load firmware image " + path.string() + ": " + (err ? err : "?"));
  }
}

FirmwareImage::~FirmwareImage() {
  if (handle_ != nullptr) dlclose(handle_);
}

FirmwareImage::FirmwareImage(FirmwareImage&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, nullptr)) {}

FirmwareImage& FirmwareImage::operator=(FirmwareImage&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) dlclose(handle_);
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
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
  return h;
}

}  // namespace pelkin::native
