// The coroutine for WebAssembly in the browser, on Emscripten's fibers. WebAssembly cannot
// switch stacks, so a switch unwinds the running call stack into a buffer and rewinds the other
// one from its buffer (Asyncify; the module is linked with -sASYNCIFY). The fiber's own C stack
// (locals whose address is taken), the two context records and the two unwind buffers live in
// one block, which stack_ owns; the ucontext members of the class stay unused here.
#include <emscripten/fiber.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "fiber.h"

namespace pelkin::native {

namespace {

// Room for the locals of every frame between a switch and the outermost call: the firmware's
// calls are a few frames deep, the engine's and the front end's a few more.
constexpr size_t kUnwindBytes = 64 * 1024;

struct Contexts {
  emscripten_fiber_t caller;
  emscripten_fiber_t self;
  alignas(16) unsigned char caller_unwind[kUnwindBytes];
  alignas(16) unsigned char self_unwind[kUnwindBytes];
};
// The fiber's C stack follows the records in the block.
constexpr size_t kStackOffset = (sizeof(Contexts) + 15) / 16 * 16;

Contexts& contexts(void* block) { return *static_cast<Contexts*>(block); }

}  // namespace

Fiber::Fiber(size_t stack_bytes, std::function<void()> body)
    : body_(std::move(body)), stack_bytes_(stack_bytes) {
  stack_bytes_ = (stack_bytes_ + 15) / 16 * 16;
  stack_ = std::aligned_alloc(16, kStackOffset + stack_bytes_);
  if (stack_ == nullptr) throw std::bad_alloc();
  Contexts& c = *new (stack_) Contexts;
  auto* const c_stack = static_cast<unsigned char*>(stack_) + kStackOffset;
  emscripten_fiber_init(
      &c.self, [](void* self) { static_cast<Fiber*>(self)->run_body(); }, this, c_stack,
      stack_bytes_, c.self_unwind, sizeof c.self_unwind);
}

Fiber::~Fiber() {
  // A body that never finished is simply dropped: its frames exist only in the unwind buffer.
  std::free(stack_);
}

void Fiber::run_body() {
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

}  // namespace pelkin::native
