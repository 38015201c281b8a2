#include "idle.h"

#include <algorithm>
#include <cstring>

#if defined(__EMSCRIPTEN__)
#include <emscripten/stack.h>
#endif

namespace pelkin::native {

#if defined(__x86_64__) && defined(__ELF__)
static_assert(offsetof(ReadGate, sp) == 48 && offsetof(ReadGate, target_ctx) == 56 &&
                  offsetof(ReadGate, target) == 64,
              "the gate's assembly relies on this layout");

// The registers a System V call preserves, as the firmware's call left them, and the stack
// pointer at entry: the return address, which tells the place of the call, is the first word.
extern "C" uint32_t pelkin_native_read_gate(void* gate, uint32_t addr, uint32_t size);
asm(R"(
  .text
  .p2align 4
  .globl pelkin_native_read_gate
  .hidden pelkin_native_read_gate
  .type pelkin_native_read_gate, @function
pelkin_native_read_gate:
  .cfi_startproc
  endbr64
  movq %rbx, 0(%rdi)
  movq %rbp, 8(%rdi)
  movq %r12, 16(%rdi)
  movq %r13, 24(%rdi)
  movq %r14, 32(%rdi)
  movq %r15, 40(%rdi)
  movq %rsp, 48(%rdi)
  movq 64(%rdi), %rax
  movq 56(%rdi), %rdi
  jmp *%rax
  .cfi_endproc
  .size pelkin_native_read_gate, .-pelkin_native_read_gate
)");

ReadOp gate_read_op() { return &pelkin_native_read_gate; }

#elif defined(__EMSCRIPTEN__)

// The C stack pointer at the firmware's call. The gate keeps no frame on the C stack itself, so
// that is the firmware's.
uint32_t wasm_read_gate(void* ctx, uint32_t addr, uint32_t size) {
  auto* gate = static_cast<ReadGate*>(ctx);
  gate->sp = emscripten_stack_get_current();
  return gate->target(gate->target_ctx, addr, size);
}

ReadOp gate_read_op() { return &wasm_read_gate; }

#else

ReadOp gate_read_op() { return nullptr; }

#endif

namespace {

// Word-aligned bounds around a range; the words added lie in the same pages.
struct Words {
  const uint64_t* begin;
  size_t count;
};

Words words_of(const void* begin, size_t size) {
  const auto b = reinterpret_cast<uintptr_t>(begin) & ~uintptr_t{7};
  const auto e = (reinterpret_cast<uintptr_t>(begin) + size + 7) & ~uintptr_t{7};
  return {reinterpret_cast<const uint64_t*>(b), (e - b) / 8};
}

// Plain word loops, kept out of the sanitizer's reach (stack red zones are read as data, the
// shadow is never touched) and out of the compiler's turning them into library calls that the
// sanitizer intercepts.
#if defined(__clang__)
#define PK_RAW_MEMORY __attribute__((no_sanitize_address, noinline, no_builtin))
#else
#define PK_RAW_MEMORY __attribute__((no_sanitize_address, noinline, optimize("no-tree-loop-distribute-patterns")))
#endif

// Two words at a time (one SSE register on x86-64), word-aligned: a snapshot is taken and
// compared at every bus byte of a frame, so these loops are most of fast-forward's cost.
typedef uint64_t Pair __attribute__((vector_size(16), aligned(8)));

PK_RAW_MEMORY void copy_words(uint64_t* out, const uint64_t* in, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Pair a = *reinterpret_cast<const Pair*>(in + i);
    const Pair b = *reinterpret_cast<const Pair*>(in + i + 2);
    *reinterpret_cast<Pair*>(out + i) = a;
    *reinterpret_cast<Pair*>(out + i + 2) = b;
  }
  for (; i < n; ++i) out[i] = in[i];
}

PK_RAW_MEMORY bool same_words(const uint64_t* a, const uint64_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Pair d = (*reinterpret_cast<const Pair*>(a + i) ^ *reinterpret_cast<const Pair*>(b + i)) |
                   (*reinterpret_cast<const Pair*>(a + i + 2) ^ *reinterpret_cast<const Pair*>(b + i + 2)) |
                   (*reinterpret_cast<const Pair*>(a + i + 4) ^ *reinterpret_cast<const Pair*>(b + i + 4)) |
                   (*reinterpret_cast<const Pair*>(a + i + 6) ^ *reinterpret_cast<const Pair*>(b + i + 6));
    if ((d[0] | d[1]) != 0) return false;
  }
  uint64_t rest = 0;
  for (; i < n; ++i) rest |= a[i] ^ b[i];
  return rest == 0;
}

size_t stack_words(const ReadGate& gate, const void* top) {
  return (reinterpret_cast<uintptr_t>(top) - gate.sp) / 8;
}

}  // namespace

void IdleSnapshot::take(uint32_t addr, const ReadGate& gate, const void* stack_top,
                        const std::vector<MemoryRange>& data) {
  addr_ = addr;
  std::memcpy(regs_, gate.regs, sizeof gate.regs);
  regs_[6] = gate.sp;
  const size_t n = stack_words(gate, stack_top);
  stack_.resize(n);
  copy_words(stack_.data(), reinterpret_cast<const uint64_t*>(gate.sp), n);
  size_t total = 0;
  for (const MemoryRange& r : data) total += words_of(r.begin, r.size).count;
  data_.resize(total);
  size_t at = 0;
  for (const MemoryRange& r : data) {
    const Words w = words_of(r.begin, r.size);
    copy_words(data_.data() + at, w.begin, w.count);
    at += w.count;
  }
  valid_ = true;
  has_frames_ = false;
}

void IdleSnapshot::set_frames(std::span<const uint8_t> frames) {
  frames_.assign(frames.begin(), frames.end());
  has_frames_ = true;
}

bool IdleSnapshot::same_frames(std::span<const uint8_t> frames) const {
  return has_frames_ && std::equal(frames.begin(), frames.end(), frames_.begin(), frames_.end());
}

IdleSnapshot::Match IdleSnapshot::compare(uint32_t addr, const ReadGate& gate,
                                          const void* stack_top,
                                          const std::vector<MemoryRange>& data) const {
  if (!valid_ || addr != addr_ || gate.sp != regs_[6] ||
      std::memcmp(gate.regs, regs_, sizeof gate.regs) != 0) {
    return Match::Different;
  }
  const size_t n = stack_words(gate, stack_top);
  if (n != stack_.size() || !same_words(stack_.data(), reinterpret_cast<const uint64_t*>(gate.sp), n)) {
    return Match::Different;
  }
  size_t at = 0;
  for (const MemoryRange& r : data) {
    const Words w = words_of(r.begin, r.size);
    if (!same_words(data_.data() + at, w.begin, w.count)) return Match::SamePlace;
    at += w.count;
  }
  return Match::Same;
}

}  // namespace pelkin::native
