// Firmware images: each load is a fresh copy with zeroed statics, and an image runs on the
// engine through its own register backend.
#include <gtest/gtest.h>

#include <stdexcept>

#include "native/firmware_image.h"

namespace {

using pelkin::native::Engine;
using pelkin::native::FirmwareImage;
using pelkin::native::RunState;

TEST(FirmwareImage, EveryLoadStartsWithZeroedStatics) {
  auto a = std::make_unique<FirmwareImage>(PELKIN_TEST_IMAGE);
  auto bump_a = a->function<uint32_t()>("image_bump");
  EXPECT_EQ(bump_a(), 1u);
  EXPECT_EQ(bump_a(), 2u);
  FirmwareImage b(PELKIN_TEST_IMAGE);
  EXPECT_EQ(b.function<uint32_t()>("image_bump")(), 1u);
  EXPECT_NE(a->data<uint32_t>("image_calls"), b.data<uint32_t>("image_calls"));
  a.reset();  // unloads the first copy
  FirmwareImage c(PELKIN_TEST_IMAGE);
  EXPECT_EQ(*c.data<uint32_t>("image_calls"), 0u);
  EXPECT_EQ(*b.data<uint32_t>("image_calls"), 1u);
}

TEST(FirmwareImage, MissingFilesAndSymbolsAreErrors) {
  EXPECT_THROW(FirmwareImage("/nonexistent/pelkin_fw.so"), std::runtime_error);
  FirmwareImage img(PELKIN_TEST_IMAGE);
  EXPECT_EQ(img.find("no_such_symbol"), nullptr);
  EXPECT_THROW(img.data<int>("no_such_symbol"), std::runtime_error);
  EXPECT_NE(img.hooks().attach, nullptr);
  EXPECT_NE(img.hooks().systick_handler, nullptr);
}

TEST(FirmwareImage, TwoImagesRunSideBySideOnTheirOwnBoards) {
  FirmwareImage img1(PELKIN_TEST_IMAGE), img2(PELKIN_TEST_IMAGE);
  vb::Board board1, board2;
  Engine e1(board1, img1.hooks()), e2(board2, img2.hooks());
  auto wait1 = img1.function<void(uint32_t)>("image_wait_ticks");
  auto wait2 = img2.function<void(uint32_t)>("image_wait_ticks");
  e1.start([wait1] { wait1(5); });
  e2.start([wait2] { wait2(8); });
  // Interleaved slices: each engine attaches itself to its image as it runs.
  for (int i = 0; i < 4; ++i) {
    e1.run_for(vb::ms(2));
    e2.run_for(vb::ms(3));
  }
  EXPECT_EQ(e1.state(), RunState::Returned);
  EXPECT_EQ(e2.state(), RunState::Returned);
  EXPECT_EQ(*img1.data<uint32_t>("uwTick"), 5u);
  EXPECT_EQ(*img2.data<uint32_t>("uwTick"), 8u);
  EXPECT_EQ(e1.systicks_delivered(), 5u);
}

}  // namespace
