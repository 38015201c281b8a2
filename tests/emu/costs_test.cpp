// The cost model both engines charge is the chip image's own: a change of the firmware that
// moves its work between register accesses must come with the new figures.
#include <gtest/gtest.h>

#include "chip_support.h"

namespace pelkin::emu::test {
namespace {

TEST(ChipCosts, TheTableHoldsTheShippedImagesFigures) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  const FirmwareWork work = measure_work(*elf);
  ASSERT_GT(work.frames, 10u);
  ASSERT_GT(work.passes, 1000u);
  const vb::CostModel want = costs_from(work);
  const vb::CostModel have = vb::chip_costs();
  const struct {
    const char* name;
    uint32_t have, want;
  } rows[] = {
      {"input_read", have.input_read, want.input_read},
      {"tick", have.tick, want.tick},
      {"frame", have.frame, want.frame},
      {"startup", have.startup, want.startup},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.have, r.want) << "the chip image's " << r.name << " is now " << r.want
                              << " instructions (frame " << work.frame_insns << ", pass "
                              << work.pass_insns << "): set it in VirtualBoard/src/cpu_costs.cpp";
  }
}

}  // namespace
}  // namespace pelkin::emu::test
