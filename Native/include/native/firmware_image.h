// A firmware image for the PC: the whole firmware built as a shared library, loaded privately so
// that each virtual board gets its own copy with statics zeroed as after a reset.
//
// Loading the same file twice would give the same copy, so each FirmwareImage loads a private
// copy of the file (RTLD_NOW | RTLD_LOCAL) and unloads it on destruction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

#include "native/engine.h"

namespace pelkin::native {

class FirmwareImage {
 public:
  // Loads a fresh copy of the shared library at `path`; throws std::runtime_error with the
  // loader's message when that fails.
  explicit FirmwareImage(const std::filesystem::path& path);
  ~FirmwareImage();
  FirmwareImage(FirmwareImage&& other) noexcept;
  FirmwareImage& operator=(FirmwareImage&& other) noexcept;
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Address of a symbol of the image, or nullptr.
  void* find(const char* name) const;
  // The bytes of a data object of the image, as large as its symbol says; empty when the image
  // has no such symbol.
  std::span<const uint8_t> object(const char* name) const;

  // A data symbol as a typed pointer (`image.data<uint32_t>("uwTick")`,
  // `image.data<uint8_t>("oled_buf")`); throws std::runtime_error when absent.
  template <class T>
  T* data(const char* name) const {
    return static_cast<T*>(require(name));
  }
  // A function symbol (`image.function<int()>("main")`); throws when absent.
  template <class Fn>
  Fn* function(const char* name) const {
    return reinterpret_cast<Fn*>(require(name));
  }

  // pk_host_attach and SysTick_Handler of this image.
  FirmwareHooks hooks() const;

 private:
  void* require(const char* name) const;

  std::filesystem::path path_;
  void* handle_ = nullptr;
};

}  // namespace pelkin::native
