// The whole firmware on the virtual board: one loaded image, one board, one engine running the
// image's main in virtual time. Tests press buttons on a timeline of virtual milliseconds and
// look at the panel, the bus and the firmware's own data (as a debugger would).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/engine.h"
#include "native/firmware_image.h"
#include "menu_interface.h"
#include "vb/board.h"

namespace pelkin::test {

// The PC firmware images of this build.
std::filesystem::path vistrel_image_path();
std::filesystem::path tarnoby_image_path();
std::filesystem::path oled_init_image_path();  // built with the panel set up at start-up

// A board for tests: no diagnostics printed (tests read them).
vb::BoardConfig test_board(vb::BoardConfig config = {});

// One I2C transaction as the bus saw it: the address byte and the bytes after it. A START and
// STOP with no address byte between them (the wires settling) is no transaction.
struct Transaction {
  vb::Ticks start = 0;
  uint8_t address = 0;
  bool address_ack = false;
  std::vector<uint8_t> bytes;
  bool stopped = false;
};
std::vector<Transaction> transactions(const std::vector<vb::BusEvent>& trace);

class FirmwareRun {
 public:
  explicit FirmwareRun(const std::filesystem::path& image, vb::BoardConfig config = test_board());

  vb::Board& board() { return board_; }
  native::Engine& engine() { return engine_; }
  native::FirmwareImage& image() { return image_; }

  // The firmware's data, in the image.
  volatile uint32_t& tick() { return *tick_; }
  PlayerTypeDef& player() { return *player_; }
  int& theme() { return *theme_; }
  const uint8_t* frame_buffer() const { return oled_buf_; }

  // Runs main (started on the first call) until the board's clock reaches `t_ms` virtual ms.
  native::RunState run_to_ms(uint64_t t_ms);
  // Runs until uwTick reaches `tick`, at most `max_ms` more virtual ms.
  native::RunState run_to_tick(uint32_t tick, uint64_t max_ms);

  // Button timeline, in virtual ms from reset.
  void press_at(vb::Button b, uint64_t at_ms) { board_.schedule_button(b, vb::ms(at_ms), true); }
  void release_at(vb::Button b, uint64_t at_ms) { board_.schedule_button(b, vb::ms(at_ms), false); }
  void tap(vb::Button b, uint64_t at_ms, uint64_t hold_ms = 50) {
    press_at(b, at_ms);
    release_at(b, at_ms + hold_ms);
  }

  // uwTick as the first transaction of every refresh went out (every sixteenth transaction,
  // counted by address bytes), recorded from the moment this is asked for.
  void record_frame_starts();
  const std::vector<uint32_t>& frame_start_ticks() const { return frame_start_ticks_; }

  // The latest frame the panel received at or before `t_ms`; fails the test when there is none.
  vb::PanelImage frame_at(uint64_t t_ms) const;

 private:
  vb::Board board_;
  native::FirmwareImage image_;
  native::Engine engine_;
  bool started_ = false;
  volatile uint32_t* tick_;
  PlayerTypeDef* player_;
  int* theme_;
  uint8_t* oled_buf_;
  uint64_t transactions_seen_ = 0;
  std::vector<uint32_t> frame_start_ticks_;
};

// Compares a picture of the panel with tests/system/golden/<name>.txt (32 rows of 128 '#' lit
// and '.' dark). On a mismatch the message holds both pictures as text, and PNG pictures of the
// expected, actual and differing pixels are written to golden-diff/ in the test's working
// folder. With PELKIN_UPDATE_GOLDEN=1 in the environment the golden file is written instead.
::testing::AssertionResult MatchesGolden(const std::string& name, const uint8_t* actual);

}  // namespace pelkin::test
