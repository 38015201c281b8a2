// The Unicorn functions the emulated core calls, taken from the system's libunicorn.so.2 when
// the first core is made rather than when the program starts.
//
// Linked the usual way, the 19 MB library (every architecture Unicorn knows, with some 45,000
// pointers to relocate) costs about 10 ms at every start of every program that holds the
// emulator, also when it only runs the native engine or prints its version. The dynamic loader
// keeps a library once per process; so does this table, which never changes once filled.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace pelkin::emu::detail {

struct UnicornLibrary {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_ctl) ctl;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_hook_del) hook_del;
  decltype(&::uc_mem_map) mem_map;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mem_unmap) mem_unmap;
  decltype(&::uc_mem_protect) mem_protect;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_read_batch) reg_read_batch;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_context_alloc) context_alloc;
  decltype(&::uc_context_free) context_free;
  decltype(&::uc_context_save) context_save;
  decltype(&::uc_context_restore) context_restore;
  decltype(&::uc_context_size) context_size;

  // The uc_ctl_* requests of <unicorn/unicorn.h>, which are macros over uc_ctl.
  uc_err set_cpu_model(uc_engine* uc, int model) const {
    return ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), model);
  }
  uc_err exits_enable(uc_engine* uc) const {
    return ctl(uc, UC_CTL_WRITE(UC_CTL_UC_USE_EXITS, 1), 1);
  }
  uc_err remove_cache(uc_engine* uc, uint64_t begin, uint64_t end) const {
    return ctl(uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), begin, end);
  }
};

// The library, opened on the first call. Throws std::runtime_error, with the loader's reason,
// when it cannot be opened, lacks one of the functions, or is not of the major version the
// emulator was built against.
const UnicornLibrary& unicorn();

}  // namespace pelkin::emu::detail
