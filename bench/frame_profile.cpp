// Where the instructions of a frame go on the chip: runs the chip image in the emulator over
// the scripted run tests/emu/scripts/player_run.txt and steps through every call of
// Example_GFX_CreateFrame (from its entry to the call of oled_refresh that follows, as
// emu_bench's frame_insns counts it), charging each instruction to the function of the symbol
// table that holds it. Run by hand; asserts nothing.
//
//   frame_profile [--frame N] [--image path/to/pelkin.elf]
//
// Without --frame the figures are averages over all frames of the run; with it, those of the
// N-th frame alone (0 is the first). Per function:
//   self   instructions inside the function itself, per frame
//   total  instructions while it is on the call stack (itself and what it calls), per frame
//   calls  entries per frame (calls and tail calls)
// Tick interrupts that fall inside a frame are left out, as frame_insns leaves them out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip_support.h"

namespace pelkin::emu::test {
namespace {

struct Figures {
  uint64_t self = 0;
  uint64_t total = 0;
  uint64_t calls = 0;
};

// The function symbols of an image sorted by address, for a quick "which function is this".
class FunctionIndex {
 public:
  explicit FunctionIndex(const ElfImage& image) {
    for (const Symbol& s : image.symbols()) {
      if (s.function && s.size > 0) functions_.push_back(s);
    }
    std::sort(functions_.begin(), functions_.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  }
  // Index of the function holding `pc`, or -1.
  int find(uint32_t pc) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), pc,
                               [](uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions_.begin()) return -1;
    const Symbol& s = *(it - 1);
    return pc - s.address < s.size ? static_cast<int>(it - 1 - functions_.begin()) : -1;
  }
  bool is_entry(int f, uint32_t pc) const { return f >= 0 && functions_[f].address == pc; }
  const std::string& name(int f) const { return functions_[f].name; }
  size_t size() const { return functions_.size(); }

 private:
  std::vector<Symbol> functions_;
};

// Instructions that one step at `pc` runs. A step takes an IT instruction together with the
// instructions it makes conditional (Unicorn cannot stop inside the block), while a plain run
// counts each of them, as the core runs them; so the block counts 1 + its length (1 to 4,
// from the position of the lowest set bit of the mask).
uint64_t instructions_at(const CortexM3& core, uint32_t pc) {
  uint8_t code[2] = {};
  if (!core.read_memory(pc, code)) return 1;
  const uint16_t hw = static_cast<uint16_t>(code[0] | (code[1] << 8));
  const uint16_t mask = hw & 0xFu;
  if ((hw & 0xFF00u) != 0xBF00u || mask == 0) return 1;
  return 1 + 4 - static_cast<uint64_t>(__builtin_ctz(mask));
}

// One frame stepped instruction by instruction, from the entry of Example_GFX_CreateFrame
// (where the core stands) to the entry of oled_refresh.
void profile_frame(Emulator& emu, const FunctionIndex& index, uint32_t refresh,
                   std::vector<Figures>& figures, uint64_t& frame_total) {
  CortexM3& core = emu.core();
  // Shadow call stack: function, the address it returns to and the stack pointer at entry. A
  // tail call pushes with the same return address and pops together with its caller.
  struct Frame {
    int function;
    uint32_t ret;
    uint32_t sp;
  };
  std::vector<Frame> stack;
  for (;;) {
    const uint32_t pc = core.reg(15) & ~1u;
    if (pc == refresh) break;
    const bool in_handler = !core.active_exceptions().empty();
    const uint64_t n = instructions_at(core, pc);
    int f = -1;
    if (!in_handler) {
      const uint32_t sp = core.reg(13);
      while (!stack.empty() && stack.back().ret == pc && stack.back().sp == sp) stack.pop_back();
      f = index.find(pc);
      if (index.is_entry(f, pc)) {
        stack.push_back({f, core.reg(14) & ~1u, sp});
        ++figures[f].calls;
      }
    }
    const StopReason r = emu.step();
    if (r.kind == StopReason::Kind::Fault) {
      std::fprintf(stderr, "the image faulted inside a frame: %s\n",
                   describe(*r.fault, &emu.image()).c_str());
      std::exit(1);
    }
    if (in_handler || !core.active_exceptions().empty()) continue;  // tick interrupts
    frame_total += n;
    if (f >= 0) figures[f].self += n;
    // Each function on the stack once, however often it recurs.
    std::vector<int> seen;
    for (const Frame& fr : stack) {
      if (std::find(seen.begin(), seen.end(), fr.function) != seen.end()) continue;
      seen.push_back(fr.function);
      figures[fr.function].total += n;
    }
  }
}

int run(int argc, char** argv) {
  std::optional<long> only;
  std::filesystem::path image = std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / "pelkin.elf";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
      only = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      image = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--frame N] [--image pelkin.elf]\n", argv[0]);
      return 2;
    }
  }

  const session::Script script = test_script("player_run.txt");
  vb::BoardConfig config;
  config.log_diagnostics = false;
  const vb::Ticks end = vb::ms(script.length_ms());

  // Stepping adds and removes a Unicorn hook per instruction, and Unicorn 2.0.1 crashes after
  // about a million of those on one engine; so a fresh board runs up to the next frame (at
  // full speed, as emu_bench runs) whenever an engine has stepped this many instructions.
  constexpr uint64_t kStepsPerEngine = 500'000;
  std::unique_ptr<EmuBoard> run;
  std::optional<FunctionIndex> index;
  std::vector<Figures> figures;
  uint64_t frame_total = 0, stepped = 0;
  long frame = 0, profiled = 0;
  auto fresh_run_to = [&](long target) -> bool {
    run = std::make_unique<EmuBoard>(config, image);
    schedule(run->board, script);
    run->emu.core().add_breakpoint(run->emu.address_of("Example_GFX_CreateFrame"));
    stepped = 0;
    for (long f = 0; f <= target; ++f) {
      if (run->emu.run_to(end).kind != StopReason::Kind::Breakpoint) return false;
    }
    return true;
  };
  if (!fresh_run_to(only.value_or(0))) {
    std::fprintf(stderr, "the run has no frame %ld\n", only.value_or(0));
    return 1;
  }
  frame = only.value_or(0);
  index.emplace(run->emu.image());
  figures.resize(index->size());
  const uint32_t refresh = run->emu.address_of("oled_refresh");
  for (;;) {
    const uint64_t before = frame_total;
    profile_frame(run->emu, *index, refresh, figures, frame_total);
    stepped += frame_total - before;
    ++profiled;
    ++frame;
    if (only) break;
    if (stepped > kStepsPerEngine) {
      if (!fresh_run_to(frame)) break;
    } else if (run->emu.run_to(end).kind != StopReason::Kind::Breakpoint) {
      break;
    }
  }

  std::vector<int> order;
  for (size_t f = 0; f < figures.size(); ++f) {
    if (figures[f].total > 0 || figures[f].calls > 0) order.push_back(static_cast<int>(f));
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) {
    return figures[a].self != figures[b].self ? figures[a].self > figures[b].self
                                              : figures[a].total > figures[b].total;
  });
  const double n = static_cast<double>(profiled);
  std::printf("%s, %s: %.0f instructions per frame over %ld frame%s\n",
              image.filename().c_str(), only ? ("frame " + std::to_string(*only)).c_str()
                                             : "player_run.txt",
              static_cast<double>(frame_total) / n, profiled, profiled == 1 ? "" : "s");
  std::printf("%10s %6s %10s %9s  %s\n", "self", "%", "total", "calls", "function");
  for (int f : order) {
    const Figures& g = figures[f];
    std::printf("%10.0f %5.1f%% %10.0f %9.1f  %s\n", static_cast<double>(g.self) / n,
                100.0 * static_cast<double>(g.self) / static_cast<double>(frame_total),
                static_cast<double>(g.total) / n, static_cast<double>(g.calls) / n,
                index->name(f).c_str());
  }
  return 0;
}

}  // namespace
}  // namespace pelkin::emu::test

int main(int argc, char** argv) { return pelkin::emu::test::run(argc, argv); }
