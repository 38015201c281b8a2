/*
 * Runs a body as a coroutine on its own mmap'd stack using ucontext. The constructor prepares a
 * context that enters trampoline, which rebuilds the Fiber pointer and calls run_body. resume()
 * swaps from the caller into that context, and yield() or the end of the body swaps back through
 * switch_to_caller. Every swap is wrapped in start_switch and finish_switch, which report the
 * stack change to AddressSanitizer in such builds and do nothing otherwise. An exception from the
 * body is stored and rethrown by resume() on the caller's side.
 */
#include "fiber.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define PK_ASAN 1
#else
#define PK_ASAN 0
#endif

namespace pelkin::native {

namespace {

void start_switch(void** fake_stack_save, const void* bottom, size_t size) {
#if PK_ASAN
  __sanitizer_start_switch_fiber(fake_stack_save, bottom, size);
#else
  (void)fake_stack_save;
  (void)bottom;
  (void)size;
#endif
}

void finish_switch(void* fake_stack_save, const void** bottom_old, size_t* size_old) {
#if PK_ASAN
  __sanitizer_finish_switch_fiber(fake_stack_save, bottom_old, size_old);
#else
  (void)fake_stack_save;
  (void)bottom_old;
  (void)size_old;
#endif
}

}  // namespace

Fiber::Fiber(size_t stack_bytes, std::function<void()> body)
    : body_(std::move(body)), stack_bytes_(stack_bytes) {
  stack_ = mmap(nullptr, stack_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack_ == MAP_FAILED) {
    stack_ = nullptr;
    throw std::bad_alloc();
  }
  stack_top_ = static_cast<const char*>(stack_) + stack_bytes_;
  if (getcontext(&self_) != 0) throw std::runtime_error("getcontext failed");
  self_.uc_stack.ss_sp = stack_;
  self_.uc_stack.ss_size = stack_bytes_;
  // With no link, returning from trampoline would end the thread, so run_body always leaves
  // through switch_to_caller instead.
  self_.uc_link = nullptr;
  const auto self = reinterpret_cast<uintptr_t>(this);
  // makecontext passes only int-sized arguments, so the 64-bit pointer is split into high and low
  // halves that trampoline joins again.
  makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::trampoline), 2,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFF'FFFFu));
}

Fiber::~Fiber() {
  if (stack_ != nullptr) {
#if PK_ASAN
    // Frames of an abandoned body leave poisoned redzones behind.
    ASAN_UNPOISON_MEMORY_REGION(stack_, stack_bytes_);
#endif
    munmap(stack_, stack_bytes_);
  }
}

void Fiber::trampoline(unsigned hi, unsigned lo) {
  auto* self = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
  self->run_body();
}

void Fiber::run_body() {
  // The first entry into the body completes the switch begun in resume() and records the caller's
  // stack bounds, which every later switch back uses.
  finish_switch(nullptr, &caller_bottom_, &caller_size_);
  try {
    body_();
  } catch (...) {
    error_ = std::current_exception();
  }
  finished_ = true;
  switch_to_caller(true);
}

void Fiber::resume() {
  // Resuming a finished fiber, or one already running, does nothing.
  if (finished_ || running_) return;
  running_ = true;
  started_ = true;
  start_switch(&caller_fake_stack_, stack_, stack_bytes_);
  swapcontext(&caller_, &self_);
  finish_switch(caller_fake_stack_, nullptr, nullptr);
  running_ = false;
  if (error_) {
    auto e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}

void Fiber::yield() { switch_to_caller(false); }

std::span<const uint8_t> Fiber::frames() { return {}; }

void Fiber::switch_to_caller(bool exiting) {
  // A body that has finished leaves for good: its fake stack may go.
  start_switch(exiting ? nullptr : &self_fake_stack_, caller_bottom_, caller_size_);
  swapcontext(&self_, &caller_);
  finish_switch(self_fake_stack_, &caller_bottom_, &caller_size_);
}

}  // namespace pelkin::native
