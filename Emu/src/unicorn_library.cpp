#include "unicorn_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace pelkin::emu::detail {
namespace {

// The name the library goes by for its major version: the one its headers here describe.
#define PELKIN_UNICORN_SONAME_OF(major) "libunicorn.so." #major
#define PELKIN_UNICORN_SONAME(major) PELKIN_UNICORN_SONAME_OF(major)
constexpr const char* kSoname = PELKIN_UNICORN_SONAME(UC_API_MAJOR);

std::string loader_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown reason";
}

UnicornLibrary open_library() {
  // Never unloaded: translated code and the loader's bookkeeping for it live as long as the
  // process, and a second emulator then finds the library ready. Its functions are bound as
  // they are first called: the emulator calls a few dozen of the thousands it has.
  void* handle = dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    throw std::runtime_error(std::string("cannot open the Unicorn library: ") + loader_error());
  }
  const auto find = [handle](auto& fn, const char* name) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
      throw std::runtime_error(std::string(kSoname) + " has no " + name + ": " + loader_error());
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  decltype(&::uc_version) version = nullptr;
  find(version, "uc_version");
  unsigned major = 0, minor = 0;
  version(&major, &minor);
  if (major != UC_API_MAJOR) {
    throw std::runtime_error(std::string(kSoname) + " is Unicorn " + std::to_string(major) + "." +
                             std::to_string(minor) + "; the emulator needs version " +
                             std::to_string(UC_API_MAJOR));
  }
  UnicornLibrary lib{};
  find(lib.open, "uc_open");
  find(lib.close, "uc_close");
  find(lib.ctl, "uc_ctl");
  find(lib.strerror, "uc_strerror");
  find(lib.emu_start, "uc_emu_start");
  find(lib.emu_stop, "uc_emu_stop");
  find(lib.hook_add, "uc_hook_add");
  find(lib.hook_del, "uc_hook_del");
  find(lib.mem_map, "uc_mem_map");
  find(lib.mem_map_ptr, "uc_mem_map_ptr");
  find(lib.mem_unmap, "uc_mem_unmap");
  find(lib.mem_protect, "uc_mem_protect");
  find(lib.mmio_map, "uc_mmio_map");
  find(lib.reg_read, "uc_reg_read");
  find(lib.reg_read_batch, "uc_reg_read_batch");
  find(lib.reg_write, "uc_reg_write");
  find(lib.context_alloc, "uc_context_alloc");
  find(lib.context_free, "uc_context_free");
  find(lib.context_save, "uc_context_save");
  find(lib.context_restore, "uc_context_restore");
  find(lib.context_size, "uc_context_size");
  return lib;
}

}  // namespace

const UnicornLibrary& unicorn() {
  // Filled once, by the first caller; a failed attempt is tried again by the next one.
  static const UnicornLibrary lib = open_library();
  return lib;
}

}  // namespace pelkin::emu::detail
