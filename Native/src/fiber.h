// A stackful coroutine on a stack of its own (ucontext), with the switch annotations that let
// AddressSanitizer follow the stack changes; in WebAssembly, Emscripten's fibers
// (fiber_emscripten.cpp).
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>

namespace pelkin::native {
class Fiber;
}
// WebAssembly: the fiber's entry, below the body, where a look at its frames (Fiber::frames) ends.
extern "C" void pk_fiber_probe_base(void* fiber);

namespace pelkin::native {

class Fiber {
 public:
  Fiber(size_t stack_bytes, std::function<void()> body);
  // A fiber destroyed before its body finished is abandoned: its stack is freed unwound.
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Runs the body until it yields or finishes; rethrows what the body threw.
  void resume();
  // From inside the body: back to the caller of resume().
  void yield();
  bool finished() const { return finished_; }
  bool running() const { return running_; }
  // One past the highest byte of the body's stack (in WebAssembly, of its C stack in memory).
  const void* stack_top() const { return stack_top_; }

  // From inside the body, in WebAssembly: the calls on the body's stack from the caller of this
  // function up to the body's entry, as unwinding them saves them (each frame's place in its
  // function and its locals), with the body then going on where it was. WebAssembly keeps
  // locals outside memory, so this is how the whole state of the calls can be read. The bytes
  // stay valid until the next call. Empty on a PC, where nothing calls it.
  std::span<const uint8_t> frames();

 private:
  friend void ::pk_fiber_probe_base(void* fiber);
  static void trampoline(unsigned hi, unsigned lo);
  void run_body();
  void switch_to_caller(bool exiting);

  std::function<void()> body_;
  size_t stack_bytes_;
  void* stack_ = nullptr;
  const void* stack_top_ = nullptr;
  ucontext_t caller_{};
  ucontext_t self_{};
  bool started_ = false;
  bool finished_ = false;
  bool running_ = false;
  std::exception_ptr error_;
  // Sanitizer bookkeeping: the fake stacks and the caller's stack bounds.
  void* caller_fake_stack_ = nullptr;
  void* self_fake_stack_ = nullptr;
  const void* caller_bottom_ = nullptr;
  size_t caller_size_ = 0;
};

}  // namespace pelkin::native
