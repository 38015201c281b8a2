// The Cortex-M3 of the STM32F103C8, emulated with Unicorn: flash (also seen at address 0),
// SRAM, every other address handed to a SystemBus, and the exception entry and return that
// Unicorn leaves to its user.
//
// Clock: one cycle per instruction, plus 12 cycles for each exception entry and 10 for each
// return (the Cortex-M3's own figures for stacking and unstacking). Time advances a whole
// translated block at a time: a peripheral access sees the clock as it stands at the end of
// the block that makes it, and an exception that becomes due is taken at the next block
// boundary. Runs are therefore deterministic and within a few cycles of the real core.
//
// Or, when the bus counts accesses (SystemBus::counts_accesses), the clock moves only by what
// the bus charges for each register access and exception, as the firmware built for the PC is
// charged: instructions in between take no time. A SysTick that an access makes due is paid at
// that access, though taken at the next block boundary. A loop that touches no register for
// kUnchargedInstructions instructions has its further instructions counted one cycle each,
// so that time still reaches its next event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "emu/system_bus.h"
#include "vb/memory_map.h"

struct uc_struct;
struct uc_context;

namespace pelkin::emu {

class Coverage;
class ElfImage;

inline constexpr uint32_t kFlashBase = vb::map::kFlashBase;
inline constexpr uint32_t kFlashSize = vb::map::kFlashSize;
inline constexpr uint32_t kSramBase = vb::map::kSramBase;
inline constexpr uint32_t kSramSize = vb::map::kSramSize;
// Byte that fills SRAM at reset, so that a run can tell which stack words were ever written.
inline constexpr uint8_t kSramPaint = 0xA5;

struct Registers {
  std::array<uint32_t, 16> r{};  // r0 to r12, sp (the one in use), lr, pc
  uint32_t xpsr = 0;
  uint32_t msp = 0;
  uint32_t psp = 0;
  uint32_t primask = 0;
  uint32_t basepri = 0;
  uint32_t faultmask = 0;
  uint32_t control = 0;
};

// Why the program cannot go on. The core stops at the first one and reports it.
struct Fault {
  enum class Kind {
    UnmappedRead,      // load from an address where nothing is
    UnmappedWrite,     // store to an address where nothing is
    UnmappedFetch,     // instruction fetch from an address where no code can be
    FlashWrite,        // store to flash
    Undefined,         // undefined or unsupported instruction
    ExceptionReturn,   // invalid EXC_RETURN value, or a return with nothing active
    Vector,            // vector without the Thumb bit, or outside memory
    Stacking,          // exception frame does not fit in SRAM
    Breakpoint,        // BKPT instruction while no debugger is attached
    Unsupported,       // something the emulator does not model (named in `detail`)
    // UsageFaults, which the real core takes too (UFSR bit named):
    InvalidState,      // INVSTATE: an instruction run with EPSR.T clear (an even branch target)
    Unaligned,         // UNALIGNED: LDRD, STRD, LDM or STM at an address that is not a word's
    DivideByZero,      // DIVBYZERO: SDIV or UDIV by zero while CCR.DIV_0_TRP is set
  };
  Kind kind = Kind::Unsupported;
  uint32_t address = 0;  // the data address of a memory fault
  // The registers when the fault was found. For a data access Unicorn does not tell the
  // instruction: pc is then the start of the translated block that made it (the detail gives
  // the block's extent), up to a few instructions before the faulting one.
  Registers regs;
  uint64_t cycle = 0;
  std::string detail;
};

// A printable report: kind, address, registers, with symbol names when an image is given.
std::string describe(const Fault& fault, const ElfImage* image = nullptr);

// A watchpoint: the program's loads (Read), stores (Write) or both (Access) that touch any of
// `length` bytes from `address`.
enum class WatchKind { Write, Read, Access };
struct Watchpoint {
  uint32_t address = 0;
  uint32_t length = 0;
  WatchKind kind = WatchKind::Write;
  bool operator==(const Watchpoint&) const = default;
};

// A watched access the program made.
struct WatchHit {
  Watchpoint watch;          // the watchpoint it touched
  uint32_t address = 0;      // the first byte of the access
  bool write = false;
  // The instruction count at the start of the run of instructions that made it: the access is
  // one of the instructions from there to the stop (a translated block; the one instruction
  // when stepping).
  uint64_t from_instruction = 0;
};

struct StopReason {
  enum class Kind { Time, Breakpoint, Step, Fault, Watch };
  StopReason() = default;
  StopReason(Kind k, std::optional<Fault> f = std::nullopt, std::optional<WatchHit> w = std::nullopt)
      : kind(k), fault(std::move(f)), watch(std::move(w)) {}
  Kind kind = Kind::Time;
  std::optional<Fault> fault;
  std::optional<WatchHit> watch;
};

class CortexM3 {
 public:
  explicit CortexM3(SystemBus& bus);
  ~CortexM3();
  CortexM3(const CortexM3&) = delete;
  CortexM3& operator=(const CortexM3&) = delete;

  // Writes the image's segments into flash and SRAM. Throws ImageError for a segment that
  // lies outside both. Also finds the instructions that need a check the emulated core does
  // not make (see usage_checks.cpp): LDRD, STRD, LDM and STM for alignment, SDIV and UDIV for a
  // zero divisor; they are found by decoding the image's functions from their symbols.
  void load(const ElfImage& image);

  // Power-on reset: SRAM painted with kSramPaint, MSP from word 0 of flash and the program
  // counter from word 1, Thread mode, privileged, PRIMASK clear, nothing active. Flash keeps
  // what load() wrote; the clock keeps counting (it never goes back). A reset vector without
  // the Thumb bit clears EPSR.T, as on the chip: the first instruction faults (INVSTATE).
  void reset();

  // Runs until the clock reaches `cycle` (at the first block boundary at or after it), a
  // breakpoint is hit, a watchpoint is touched (the run ends at the next block boundary; see
  // WatchHit), or a fault stops the program. With `instruction_cap`, it also stops at the
  // last block boundary before the instruction count would pass the cap (step() then reaches
  // the cap exactly).
  //
  // A run that starts where a breakpoint or a step left the program inside a translated block
  // finishes that block as an unbroken run would: no exception is taken and no deadline stops
  // it before the block's end. Debugging therefore never moves an exception, and a run gives
  // the same state however it was cut, also by breakpoints and steps.
  StopReason run_until(uint64_t cycle, uint64_t instruction_cap = UINT64_MAX);
  // Runs one instruction (an IT block counts as one, and adds its instructions to the count),
  // taking a due exception first unless the program stands inside a block (see run_until).
  StopReason step();

  uint64_t cycles() const;
  // Instructions run since the core was made: every instruction counted once, however the run
  // was cut (fast-forward counts the rounds it lets pass as if they had run).
  uint64_t instructions() const { return instructions_; }
  // The instructions the next step() runs, unless it takes an exception first: 1, or an IT
  // instruction with its block.
  unsigned step_instructions() const;

  Registers registers() const;
  uint32_t reg(int n) const;
  void set_reg(int n, uint32_t value);
  // Exception numbers that are active, outermost first (empty in Thread mode).
  std::vector<unsigned> active_exceptions() const;

  // Memory as the program sees it, for debuggers and tests. Peripheral addresses go through
  // SystemBus::peek (no side effects) and whole aligned words. Return false when any byte lies
  // outside flash, SRAM and the peripheral windows.
  bool read_memory(uint32_t addr, std::span<uint8_t> out) const;
  // Writes flash (as a debugger's loader would) and SRAM; not peripherals.
  bool write_memory(uint32_t addr, std::span<const uint8_t> bytes);
  uint32_t read_word(uint32_t addr) const;  // 0 where nothing is

  std::span<const uint8_t> sram() const { return sram_; }

  // What a BKPT instruction does: with a debugger attached it stops the run like a
  // breakpoint (StopReason::Kind::Breakpoint, the pc on the instruction); without one (the
  // default) it is a fault, as on a chip whose debug logic is off.
  void set_debugger_attached(bool attached) { debugger_attached_ = attached; }

  // A breakpoint stops run_until just before the instruction at `addr` would run. A run
  // that starts on a breakpoint runs that instruction first. Instructions inside an IT block
  // cannot hold a breakpoint (Unicorn ignores stops there).
  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool has_breakpoint(uint32_t addr) const { return breakpoints_.count(addr & ~1u) != 0; }

  // Watchpoints (as a debugger sets them): a watched access ends a run with StopReason::Watch.
  // Accesses that the core makes itself (exception stacking) are not watched.
  void add_watchpoint(const Watchpoint& w);
  void remove_watchpoint(const Watchpoint& w);
  bool has_watchpoints() const { return !watchpoints_.empty(); }
  // The watched access of the latest step or run, if any; cleared by the next one.
  const std::optional<WatchHit>& watch_hit() const { return watch_hit_; }
  // Whether breakpoints and watchpoints stop runs (on by default). Replays of history that
  // only have to reach an instant turn them off.
  void set_stops_enabled(bool on) { stops_enabled_ = on; }

  // Changes a debugger made to the program's registers or memory (set_reg, write_memory): they
  // make the run another one, which no earlier snapshot leads to.
  uint64_t edits() const { return edits_; }

  // What the core is at one instant: the CPU (Unicorn's context), SRAM, the clock and
  // instruction count, the exceptions active, and the state of the access clock. Flash is not
  // in it: the program cannot write it. SRAM is held in pages that snapshots share when
  // they are the same (save() with the previous snapshot).
  static constexpr size_t kPageBytes = 256;
  using Page = std::array<uint8_t, kPageBytes>;
  struct Snapshot {
    // Unicorn's context holds pointers into the engine that saved it: it goes back into that
    // core only.
    std::shared_ptr<uc_context> context;
    const CortexM3* owner = nullptr;
    std::vector<std::shared_ptr<const Page>> sram;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint64_t charged_at = 0;
    uint64_t skipped_cycles = 0;
    uint64_t skips = 0;
    bool watch_primask = false;
    bool exception_paid = false;
    bool mid_block = false;
    uint32_t block_addr = 0;
    uint32_t block_size = 0;
    uint64_t block_start_cycles = 0;
    std::vector<std::pair<unsigned, unsigned>> active;  // number, priority
    std::optional<Fault> reset_fault;
    size_t fixed_bytes = 0;  // what it holds besides the SRAM pages
  };
  Snapshot save(const Snapshot* previous = nullptr) const;
  // Back to the saved state; breakpoints, watchpoints, probes and settings stay as they are.
  // Throws std::invalid_argument for a snapshot of another core (or none).
  void restore(const Snapshot& s);

  // Whether the code at `addr` is a loop that only waits: NOPs and a branch back to `addr`
  // (while (1) {}, or with __NOP() in its body). The clock passes such a loop at once up to
  // the next event instead of running it round by round.
  bool idle_loop_at(uint32_t addr) const;

  // Idle fast-forward, on by default: when the block that polled a GPIO input comes round again
  // with every register, the stack and the program's variables as at its previous visit, and
  // nothing written, taken or changed on the board between, each further round would repeat
  // that one; the clock passes the rounds that end before the next event (a timer expiry, a bus
  // bit, a pin edge, the end of the run) at once, counting their instructions as if they had
  // run. Needs an image that names its variables' extent (__data_start, __bss_end); never
  // while breakpoints are set, nor over a round in which a probe was called.
  void set_fast_forward(bool on);
  bool fast_forward() const { return fast_forward_; }
  // Cycles that fast-forward let pass without running, and how often.
  uint64_t skipped_cycles() const { return skipped_cycles_; }
  uint64_t skips() const { return skips_; }

  // A probe calls `fn` just before the instruction at `addr` runs and lets the program go
  // on; cycles() inside it is exact. For tests and measurements.
  using Probe = std::function<void()>;
  int add_probe(uint32_t addr, Probe fn);
  void remove_probe(int id);

  // Every translated block that runs from now on is recorded in `coverage` (emu/coverage.h),
  // which must outlive the core or be replaced first; nullptr records nothing.
  void set_coverage(Coverage* coverage) { coverage_ = coverage; }

 private:
  struct Active {
    unsigned number;
    unsigned priority;
  };
  struct Hook;
  // One instruction that needs a check before it runs (see load()).
  struct UsageCheck {
    enum class Kind { Pair, Multiple, Divide };  // LDRD/STRD, LDM/STM, SDIV/UDIV
    CortexM3* core = nullptr;
    size_t handle = 0;    // Unicorn's hook
    uint32_t addr = 0;
    Kind kind = Kind::Pair;
    uint8_t rn = 0;       // base register (Pair, Multiple)
    uint8_t rm = 0;       // divisor register (Divide)
    int32_t offset = 0;   // Pair with pre-indexing: what is added to the base
  };
  enum class Halt { None, Deadline, Breakpoint, Interrupt, Callback };

  friend struct CoreCallbacks;
  friend struct UsageChecks;

  void install_usage_checks(const ElfImage& image);

  void map_memory();
  void make_sram_executable();
  const uint8_t* code_pointer(uint32_t addr, uint32_t size) const;
  uint32_t count_instructions(uint32_t addr, uint32_t size) const;
  uint32_t block_instructions(uint32_t addr, uint32_t size);
  bool is_idle_loop(uint32_t addr, uint32_t size) const;
  uint64_t exact_cycles_at(uint32_t addr) const;
  void uncount_from(uint32_t addr);
  void fail_in_callback(uc_struct* uc, const std::string& what);
  StopReason finish_slice(int err);
  Fault undefined_instruction(uint32_t pc) const;
  static void step_hook(uc_struct* uc, uint64_t addr, uint32_t size, void* user);
  static void watch_hook(uc_struct* uc, int type, uint64_t addr, int size, int64_t value,
                         void* user);
  void check_watch(uint32_t addr, int size, bool write);
  void update_watch_hooks();
  StopReason run_slice(uint64_t end, bool single);
  std::optional<Fault> take_pending_exception();
  std::optional<Fault> enter_exception(unsigned number, unsigned priority);
  std::optional<Fault> return_from_exception(uint32_t exc_return);
  unsigned execution_priority() const;
  Fault make_fault(Fault::Kind kind, uint32_t address, std::string detail) const;
  void flush_code_cache(uint32_t addr, uint32_t size);
  void idle_reset() { idle_ = IdleWatch{std::move(idle_.place), std::move(idle_.data)}; }
  void idle_visit(uc_struct* uc);

  SystemBus& bus_;
  uc_struct* uc_ = nullptr;
  std::vector<uint8_t> flash_;
  std::vector<uint8_t> sram_;
  std::vector<uint32_t> block_cache_;  // per flash halfword: (size << 16) | instructions

  uint64_t cycles_ = 0;
  uint64_t instructions_ = 0;
  uint64_t limit_ = 0;              // stop at the first block boundary at or after this
  bool watch_primask_ = false;      // an exception waits for PRIMASK to clear
  bool debugger_attached_ = false;
  bool stepping_ = false;
  bool step_started_ = false;       // the stepped instruction has begun
  unsigned step_calls_ = 0;         // instructions the step's code hook saw begin
  bool step_block_stop_ = false;    // the step ended at the start of a new block
  // The program stands inside a translated block (a breakpoint or a step stopped it there):
  // the next run finishes the block before it looks at deadlines or exceptions.
  bool resume_mid_block_ = false;
  uint64_t instruction_cap_ = UINT64_MAX;
  bool capped_ = false;  // the latest slice stopped because of instruction_cap_
  uint64_t block_start_instructions_ = 0;
  bool stops_enabled_ = true;
  uint64_t edits_ = 0;
  std::vector<Watchpoint> watchpoints_;
  std::optional<WatchHit> watch_hit_;
  size_t watch_hooks_[2] = {0, 0};  // Unicorn's read and write hooks, while watchpoints exist
  uint32_t block_addr_ = 0;         // the block now running and the clock at its start
  uint32_t block_size_ = 0;
  uint64_t block_start_cycles_ = 0;
  // The access clock (see the top of this file).
  static constexpr uint64_t kUnchargedInstructions = uint64_t{1} << 22;
  bool access_clock_ = false;
  bool exception_paid_ = false;  // a due exception's cycles were charged at the access
  uint64_t charged_at_ = 0;      // instructions_ at the latest charged access
  void charge_access(uc_struct* uc, uint32_t addr, bool write);
  void after_charged_access(uc_struct* uc);
  std::optional<uint64_t> probe_cycles_;

  Halt halt_ = Halt::None;
  uint32_t halt_intno_ = 0;
  std::optional<Fault> pending_fault_;  // found inside a callback
  // SRAM is mapped as I/O until the program fetches an instruction there (see map_memory).
  bool sram_executable_ = false;
  std::optional<uint32_t> sram_fetch_;  // that first fetch, which stopped the run before it

  std::vector<Active> active_;
  std::map<uint32_t, std::unique_ptr<Hook>> breakpoints_;
  std::map<int, std::unique_ptr<Hook>> probes_;
  int next_probe_id_ = 1;
  std::vector<std::unique_ptr<UsageCheck>> usage_checks_;
  std::optional<Fault> reset_fault_;  // the first instruction after reset cannot run
  uint64_t probe_calls_ = 0;
  Coverage* coverage_ = nullptr;

  // Idle fast-forward: the block that made the last pure read and the state at its last visit.
  struct IdleWatch {
    std::vector<uint8_t> place;   // registers, then the stack from sp up
    std::vector<uint8_t> data;    // the program's variables
    bool tracking = false;
    bool valid = false;
    uint32_t block = 0;
    unsigned misses = 0;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    uint64_t changes = 0;
    uint64_t probe_calls = 0;
  };
  bool fast_forward_ = true;
  IdleWatch idle_;
  uint32_t data_begin_ = 0, data_end_ = 0;  // SRAM of the program's variables; empty: unknown
  uint64_t skipped_cycles_ = 0;
  uint64_t skips_ = 0;
};

}  // namespace pelkin::emu
