// The pieces of idle fast-forward: the gate through which the firmware's register reads enter
// the engine (it records the registers a call preserves and the caller's stack pointer), and a
// copy of the firmware's state at a poll to compare later visits with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "native/engine.h"

namespace pelkin::native {

// What the read gate records, and where it forwards. On x86-64 the gate fills the first words
// at each read: the callee-saved registers of the firmware (rbx, rbp, r12 to r15) and the stack
// pointer with the call's return address on top. In WebAssembly it fills `sp` with the C stack
// pointer (the stack in memory); the rest of the place, the frames with their locals, the engine
// reads from the fiber when it needs them (Fiber::frames). `target` receives the read with
// `target_ctx` in place of the gate.
using ReadOp = uint32_t (*)(void* ctx, uint32_t addr, uint32_t size);
struct ReadGate {
  uint64_t regs[6];
  uint64_t sp;
  void* target_ctx;
  ReadOp target;
};

// The read operation to hand to the firmware, with a ReadGate as its context: records the
// registers, then calls gate->target(gate->target_ctx, addr, size). Null where no gate exists
// for the build's CPU; the engine then reads directly and never skips.
ReadOp gate_read_op();

// Whether the gate's record leaves the frames out (WebAssembly): a poll that matches in all
// else must then compare the frames too before it counts as the same state.
#if defined(__EMSCRIPTEN__)
inline constexpr bool kGateNeedsFrames = true;
#else
inline constexpr bool kGateNeedsFrames = false;
#endif

// The firmware's state at one poll: the register read, the registers and stack the gate saw,
// and the bytes of its data ranges. Comparisons and copies read memory without the sanitizer's
// checks (the stack holds its red zones), never its shadow.
class IdleSnapshot {
 public:
  enum class Match { Different, SamePlace, Same };

  // Copies the state; `stack_top` is the end of the firmware's stack.
  void take(uint32_t addr, const ReadGate& gate, const void* stack_top,
            const std::vector<MemoryRange>& data);
  // Same: identical in everything. SamePlace: same read, registers and stack, but the data
  // differ. Different: another place in the loop (or another frame). Where the gate needs
  // frames, Same leaves them out: same_frames says the rest.
  Match compare(uint32_t addr, const ReadGate& gate, const void* stack_top,
                const std::vector<MemoryRange>& data) const;
  bool valid() const { return valid_; }
  void clear() { valid_ = false; }

  // The frames of the state taken (empty until set_frames after take).
  bool has_frames() const { return has_frames_; }
  void set_frames(std::span<const uint8_t> frames);
  bool same_frames(std::span<const uint8_t> frames) const;

 private:
  bool valid_ = false;
  uint32_t addr_ = 0;
  uint64_t regs_[7] = {};
  std::vector<uint64_t> stack_;
  std::vector<uint64_t> data_;
  bool has_frames_ = false;
  std::vector<uint8_t> frames_;
};

}  // namespace pelkin::native
