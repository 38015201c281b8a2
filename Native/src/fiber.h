// A stackful coroutine on a stack of its own (ucontext), with the switch annotations that let
// AddressSanitizer follow the stack changes.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <exception>
#include <functional>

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

 private:
  static void trampoline(unsigned hi, unsigned lo);
  void run_body();
  void switch_to_caller(bool exiting);

  std::function<void()> body_;
  size_t stack_bytes_;
  void* stack_ = nullptr;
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
