// Boards with faults: the chip image in the emulator and the firmware built for the PC on
// boards with the same fault must behave alike: the same halt, the same transactions on the
// bus (their timing aside) and the same pictures.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <string>
#include <vector>

#include "chip_support.h"
#include "frame_text.h"
#include "native/engine.h"

namespace pelkin::emu::test {
namespace {

// The bus trace as transactions, each a line such as "S A78+ 00+ B0+ P"; times left out.
std::vector<std::string> transactions(const std::vector<vb::BusEvent>& trace) {
  std::vector<std::string> out;
  for (const vb::BusEvent& e : trace) {
    std::string item;
    switch (e.kind) {
      case vb::BusEvent::Kind::Start: out.emplace_back(); item = "S"; break;
      case vb::BusEvent::Kind::RepeatedStart: item = "Sr"; break;
      case vb::BusEvent::Kind::Address: item = fmt::format("A{:02x}{}", e.value, e.ack ? '+' : '-'); break;
      case vb::BusEvent::Kind::Data: item = fmt::format("{:02x}{}", e.value, e.ack ? '+' : '-'); break;
      case vb::BusEvent::Kind::Stop: item = "P"; break;
      case vb::BusEvent::Kind::Release: item = "released"; break;
    }
    if (out.empty()) out.emplace_back();
    if (!out.back().empty()) out.back() += ' ';
    out.back() += item;
  }
  return out;
}

struct Outcome {
  bool halted_masked = false;
  std::vector<std::string> transactions;
  std::vector<vb::PanelFrame> frames;
  bool busy_locked = false;
};

using Inject = std::function<void(vb::Board&)>;

Outcome run_native(const vb::BoardConfig& config, const Inject& inject, uint64_t ms) {
  vb::Board board(config);
  inject(board);
  native::FirmwareImage image(native_image());
  native::Engine engine(board, image.hooks());
  auto* entry = image.function<int()>("main");
  engine.start([entry] { entry(); });
  engine.run_for(vb::ms(ms));
  Outcome o;
  o.halted_masked = engine.halted() && engine.halt_reason() == native::HaltReason::MaskedSpin;
  o.transactions = transactions(board.bus_trace());
  o.frames = board.take_frames();
  o.busy_locked = board.busy_locked();
  return o;
}

Outcome run_emulated(const std::filesystem::path& elf, const vb::BoardConfig& config,
                     const Inject& inject, uint64_t ms) {
  EmuBoard run(config, elf);
  inject(run.board);
  run.emu.run_to(vb::ms(ms));
  EXPECT_FALSE(run.emu.fault()) << describe(*run.emu.fault(), &run.emu.image());
  Outcome o;
  o.halted_masked = run.emu.halt() == Emulator::Halt::MaskedSpin;
  o.transactions = transactions(run.board.bus_trace());
  o.frames = run.board.take_frames();
  o.busy_locked = run.board.busy_locked();
  return o;
}

struct FaultCase {
  const char* name;
  bool panel = true;
  bool crystal = true;
  Inject inject = [](vb::Board&) {};
  uint64_t run_ms = 400;
  bool halts = false;
  bool draws = true;            // frames reach the panel (after any recovery)
  size_t min_transactions = 0;  // at least this many to compare
};

TEST(EmuFaults, ChipImageBehavesAsTheNativeFirmwareOnAFaultyBoard) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  const FaultCase cases[] = {
      {"no crystal", true, false, [](vb::Board&) {}, 300, true, false, 0},
      {"no panel", false, true, [](vb::Board&) {}, 400, false, false, 16},
      // Byte 66 of a transaction: a data byte of the first page the first frame sends.
      {"NACK in a page", true, true, [](vb::Board& b) { b.nack_at_byte(66); }, 400, false, true,
       32},
      {"bus held busy", true, true, [](vb::Board& b) { b.lock_busy_flag(); }, 600, false, true,
       16},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    vb::BoardConfig config;
    config.panel_present = c.panel;
    config.crystal_present = c.crystal;
    config.log_diagnostics = false;
    const Outcome native = run_native(config, c.inject, c.run_ms);
    const Outcome emu = run_emulated(*elf, config, c.inject, c.run_ms);

    EXPECT_EQ(emu.halted_masked, c.halts);
    EXPECT_EQ(native.halted_masked, c.halts);
    EXPECT_EQ(emu.busy_locked, native.busy_locked);
    EXPECT_EQ(!emu.frames.empty(), c.draws);
    EXPECT_EQ(!native.frames.empty(), c.draws);
    if (c.halts) {
      EXPECT_TRUE(emu.transactions.empty());
      EXPECT_TRUE(native.transactions.empty());
    }

    // The same transactions in the same order; a run may end in the middle of one, and the
    // two runs get through different numbers of them in the same time.
    const size_t common = std::min(emu.transactions.size(), native.transactions.size());
    EXPECT_GE(common, c.min_transactions) << "emulated " << emu.transactions.size()
                                          << ", native " << native.transactions.size();
    for (size_t i = 0; i + 1 < common; ++i) {
      ASSERT_EQ(emu.transactions[i], native.transactions[i]) << "transaction " << i;
    }
    const size_t frames = std::min(emu.frames.size(), native.frames.size());
    for (size_t i = 0; i < frames; ++i) {
      EXPECT_TRUE(pelkin::test::FramesEqual(native.frames[i].image.data(),
                                            emu.frames[i].image.data()))
          << "frame " << i;
    }
  }
}

TEST(EmuFaults, WithoutCrystalStartUpEndsInTheErrorHandlerAfterTheTimeout) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  vb::BoardConfig config;
  config.crystal_present = false;
  EmuBoard run(config, *elf);
  uint32_t tick_at_error = 0;
  run.emu.core().add_probe(run.emu.address_of("Error_Handler"),
                           [&] { tick_at_error = run.emu.read_u32("uwTick"); });
  run.emu.run_to(vb::ms(1000));
  EXPECT_EQ(run.emu.halt(), Emulator::Halt::MaskedSpin);
  EXPECT_GE(tick_at_error, 100u) << "the crystal gets 100 ms to start";
  EXPECT_LT(tick_at_error, 110u);
  EXPECT_EQ(run.emu.read_u32("uwTick"), tick_at_error) << "the tick stops with interrupts masked";
  EXPECT_EQ(run.board.frame_count(), 0u);
  EXPECT_EQ(run.emu.state_note(), "halted (interrupts masked)");
}

}  // namespace
}  // namespace pelkin::emu::test
