// The coroutine for WebAssembly in the browser, on Emscripten's fibers. WebAssembly cannot
// switch stacks, so a switch unwinds the running call stack into a buffer and rewinds the other
// one from its buffer (Asyncify; the module is linked with -sASYNCIFY). The fiber's own C stack
// (locals whose address is taken), the two context records and the unwind buffers live in one
// block, which stack_ owns; the ucontext members of the class stay unused here.
//
// Fiber::frames unwinds the body's calls too, but only down to the fiber's entry, which stops
// the unwind there, keeps its size and rewinds the same calls at once: no switch, no trip
// through the page's script. The module must list pk_fiber_probe_switch among the imports that
// may unwind (ASYNCIFY_IMPORTS) and leave pk_fiber_probe_base uninstrumented (ASYNCIFY_REMOVE):
// the entry is where an unwind ends, not a frame to save.
#include <emscripten/em_js.h>
#include <emscripten/fiber.h>
#include <emscripten/stack.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "fiber.h"

namespace pelkin::native {

namespace {

// Room for the locals of every frame between a switch and the outermost call: the firmware's
// calls are a few frames deep, the engine's and the front end's a few more.
constexpr size_t kUnwindBytes = 64 * 1024;

// What Asyncify keeps a saved call stack in: where the next byte goes (unwinding) or the last
// one came from (rewinding), and the end of the room (32-bit addresses).
struct AsyncifyData {
  uint32_t current;
  uint32_t end;
};

// A look at the body's frames under way.
struct Probe {
  AsyncifyData data;
  int32_t rewinding = 0;   // read by pk_fiber_probe_switch on its way back
  bool unwinding = false;  // the unwind reaching the entry is a probe's, not a switch's
  uintptr_t sp = 0;        // the C stack pointer where the probe began
  size_t bytes = 0;        // what the unwind saved
  alignas(16) unsigned char buffer[kUnwindBytes];
};

struct Contexts {
  emscripten_fiber_t caller;
  emscripten_fiber_t self;
  alignas(16) unsigned char caller_unwind[kUnwindBytes];
  alignas(16) unsigned char self_unwind[kUnwindBytes];
  Probe probe;
};
// The fiber's C stack follows the records in the block.
constexpr size_t kStackOffset = (sizeof(Contexts) + 15) / 16 * 16;

Contexts& contexts(void* block) { return *static_cast<Contexts*>(block); }

uint32_t address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

}  // namespace pelkin::native

// Starts unwinding the calls into `data`, or, called again as they are rewound, ends the rewind.
EM_JS(void, pk_fiber_probe_switch, (int32_t* rewinding, void* data), {
  if (HEAP32[rewinding >> 2]) {
    HEAP32[rewinding >> 2] = 0;
    Module['_asyncify_stop_rewind']();
  } else {
    Module['_asyncify_start_unwind'](data);
  }
});
EM_JS(void, pk_fiber_probe_stop_unwind, (), { Module['_asyncify_stop_unwind'](); });
// Rewinding skips the frames' entries, so the C stack pointer must be where the unwind began.
EM_JS(void, pk_fiber_probe_start_rewind, (void* data, uintptr_t sp), {
  stackRestore(sp);
  Module['_asyncify_start_rewind'](data);
});

// The fiber's entry. It runs the body; when the body's calls come back unwound by a probe, it
// ends the unwind, notes its size and rewinds them, which resumes the body inside
// Fiber::frames. Any other unwind (a switch) passes on to Emscripten's fibers, and when they
// rewind the fiber this runs again from its start, straight into the body.
extern "C" void pk_fiber_probe_base(void* fiber) {
  auto* f = static_cast<pelkin::native::Fiber*>(fiber);
  for (;;) {
    f->run_body();
    pelkin::native::Probe& p = pelkin::native::contexts(f->stack_).probe;
    if (!p.unwinding) return;
    p.unwinding = false;
    pk_fiber_probe_stop_unwind();
    p.bytes = p.data.current - pelkin::native::address(p.buffer);
    p.rewinding = 1;
    pk_fiber_probe_start_rewind(&p.data, p.sp);
  }
}

namespace pelkin::native {

Fiber::Fiber(size_t stack_bytes, std::function<void()> body)
    : body_(std::move(body)), stack_bytes_(stack_bytes) {
  stack_bytes_ = (stack_bytes_ + 15) / 16 * 16;
  stack_ = std::aligned_alloc(16, kStackOffset + stack_bytes_);
  if (stack_ == nullptr) throw std::bad_alloc();
  Contexts& c = *new (stack_) Contexts;
  auto* const c_stack = static_cast<unsigned char*>(stack_) + kStackOffset;
  stack_top_ = c_stack + stack_bytes_;
  emscripten_fiber_init(&c.self, &pk_fiber_probe_base, this, c_stack, stack_bytes_, c.self_unwind,
                        sizeof c.self_unwind);
}

Fiber::~Fiber() {
  // A body that never finished is simply dropped: its frames exist only in the unwind buffer.
  std::free(stack_);
}

// Kept out of pk_fiber_probe_base, which Asyncify leaves uninstrumented: the body's switches
// must unwind through a frame that saves itself.
__attribute__((noinline)) void Fiber::run_body() {
  try {
    body_();
  } catch (...) {
    error_ = std::current_exception();
  }
  finished_ = true;
  switch_to_caller(true);
}

void Fiber::resume() {
  if (finished_ || running_) return;
  running_ = true;
  started_ = true;
  Contexts& c = contexts(stack_);
  emscripten_fiber_init_from_current_context(&c.caller, c.caller_unwind, sizeof c.caller_unwind);
  emscripten_fiber_swap(&c.caller, &c.self);
  running_ = false;
  if (error_) {
    auto e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}

void Fiber::yield() { switch_to_caller(false); }

void Fiber::switch_to_caller(bool) {
  Contexts& c = contexts(stack_);
  emscripten_fiber_swap(&c.self, &c.caller);
}

std::span<const uint8_t> Fiber::frames() {
  Probe& p = contexts(stack_).probe;
  // Up to the switch this runs once, before the unwind; the rewind passes over it.
  p.data.current = address(p.buffer);
  p.data.end = address(p.buffer + sizeof p.buffer);
  p.sp = emscripten_stack_get_current();
  p.unwinding = true;
  pk_fiber_probe_switch(&p.rewinding, &p.data);
  // Rewound: the buffer still holds what the unwind saved.
  return {p.buffer, p.bytes};
}

}  // namespace pelkin::native
