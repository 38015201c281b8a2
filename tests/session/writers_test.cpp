// Panel pictures and bus traces, checked by reading them back with independent readers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "frame_text.h"
#include "session/gif.h"
#include "session/junit.h"
#include "session/panel_png.h"
#include "session/vcd.h"

namespace pelkin::session {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("sim_writers_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A picture with something in every corner and an irregular middle, so a flip, a shift or a
// page mix-up shows.
PanelImage test_image() {
  PanelImage img{};
  auto set = [&](int x, int y) { img[static_cast<size_t>(x + 128 * (y / 8))] |= 1u << (y % 8); };
  set(0, 0);
  set(127, 0);
  set(0, 31);
  set(126, 31);
  for (int i = 0; i < 40; ++i) set(20 + i, 3 + (i * 7) % 25);
  return img;
}

TEST(PanelPng, ReadsBackWhatItWroteInEveryStyle) {
  const PanelImage img = test_image();
  const PanelStyle styles[] = {
      {},
      {4, 1, kOledBlue, {10, 10, 10}, {0, 0, 0}},
      {3, 2, kOledYellow, {0, 0, 0}, {30, 30, 30}},
      {5, 0, kOledWhite, {0, 0, 0}, {0, 0, 0}},
  };
  for (const PanelStyle& st : styles) {
    SCOPED_TRACE(st.scale);
    const fs::path p = scratch("style" + std::to_string(st.scale) + ".png");
    write_panel_png(p, img, st);
    const PanelImage back = read_panel_png(p);
    EXPECT_TRUE(test::FramesEqual(img.data(), back.data()));
  }
}

TEST(PanelPng, EqualImagesGiveEqualFiles) {
  const fs::path a = scratch("same_a.png");
  const fs::path b = scratch("same_b.png");
  write_panel_png(a, test_image());
  write_panel_png(b, test_image());
  EXPECT_EQ(file_bytes(a), file_bytes(b));
  PanelImage other = test_image();
  other[300] ^= 0x10;
  write_panel_png(b, other);
  EXPECT_NE(file_bytes(a), file_bytes(b));
}

TEST(PanelPng, FileProblemsAreReportedWithThePath) {
  const PanelImage img{};
  const fs::path no_dir = scratch("no/such/dir/f.png");
  try {
    write_panel_png(no_dir, img);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const PngError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + no_dir.string() + "': No such file or directory");
  }
  EXPECT_THROW(write_panel_png(scratch("s.png"), img, {0, 0, {}, {}, {}}), PngError);
  EXPECT_THROW(write_panel_png(scratch("s.png"), img, {2, 2, {}, {}, {}}), PngError);

  EXPECT_THROW(read_panel_png(scratch("missing.png")), PngError);
  const fs::path not_png = scratch("not.png");
  std::ofstream(not_png) << "hello";
  EXPECT_THROW(read_panel_png(not_png), PngError);
}

// Runs sigrok-cli's I2C decoder on a trace and returns its address/data annotations.
std::string decode_i2c(const fs::path& vcd) {
  const std::string cmd = "sigrok-cli -I vcd -i '" + vcd.string() +
                          "' -P i2c:scl=scl:sda=sda -A i2c=addr-data 2>&1";
  std::FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "cannot run sigrok-cli";
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  if (status != 0) out += "\n(sigrok-cli exit status " + std::to_string(status) + ")";
  return out;
}

TEST(I2cVcd, SigrokDecodesTransactionsWithAcksNacksAndRepeatedStart) {
  using K = I2cEvent::Kind;
  const fs::path p = scratch("bus.vcd");
  {
    I2cVcdWriter w(p);
    // A START and STOP made by hand with no byte between (the decoder reports the START and
    // must not be thrown off for what follows), a command transaction, a data byte refused by
    // the receiver, then a repeated START. Times given too close together are laid out one
    // after the other.
    const I2cEvent events[] = {
        {K::Start, 0},             {K::Stop, 0},
        {K::Start, 1000},          {K::Byte, 1000, 0x78, true}, {K::Byte, 0, 0x00, true},
        {K::Byte, 0, 0xB3, true},  {K::Stop, 0},
        {K::Start, 100000},        {K::Byte, 0, 0x78, true},    {K::Byte, 0, 0x40, true},
        {K::Byte, 0, 0xA5, false}, {K::Stop, 0},
        {K::Start, 200000},        {K::Byte, 0, 0x78, true},    {K::Start, 0},
        {K::Byte, 0, 0x79, false}, {K::Stop, 0},
    };
    for (const I2cEvent& e : events) w.add(e);
    EXPECT_GT(w.busy_until_ns(), 200000u + 2 * 9 * 2500u);
    w.finish(300000);
  }
  const std::string expected =
      "i2c-1: Start\n"
      "i2c-1: Write\n"
      "i2c-1: Address write: 3C\n"
      "i2c-1: ACK\n"
      "i2c-1: Data write: 00\n"
      "i2c-1: ACK\n"
      "i2c-1: Data write: B3\n"
      "i2c-1: ACK\n"
      "i2c-1: Stop\n"
      "i2c-1: Start\n"
      "i2c-1: Write\n"
      "i2c-1: Address write: 3C\n"
      "i2c-1: ACK\n"
      "i2c-1: Data write: 40\n"
      "i2c-1: ACK\n"
      "i2c-1: Data write: A5\n"
      "i2c-1: NACK\n"
      "i2c-1: Stop\n"
      "i2c-1: Start\n"
      "i2c-1: Write\n"
      "i2c-1: Address write: 3C\n"
      "i2c-1: ACK\n"
      "i2c-1: Start repeat\n"
      "i2c-1: Read\n"
      "i2c-1: Address read: 3C\n"
      "i2c-1: NACK\n"
      "i2c-1: Stop\n";
  EXPECT_EQ(decode_i2c(p), expected);
}

TEST(I2cVcd, EqualEventsGiveEqualFilesAndErrorsNameThePath) {
  using K = I2cEvent::Kind;
  auto write = [](const fs::path& p) {
    I2cVcdWriter w(p);
    w.add({K::Start, 5000});
    w.add({K::Byte, 0, 0x78, true});
    w.add({K::Stop, 0});
    w.set_wires(60000, true, false);  // a device holding SDA low
    w.finish(0);
  };
  write(scratch("a.vcd"));
  write(scratch("b.vcd"));
  EXPECT_EQ(file_bytes(scratch("a.vcd")), file_bytes(scratch("b.vcd")));
  EXPECT_NE(file_bytes(scratch("a.vcd")).find("#6000\n0\"\n#6001\n"), std::string::npos)
      << file_bytes(scratch("a.vcd"));

  const fs::path bad = scratch("missing/dir/t.vcd");
  try {
    I2cVcdWriter w(bad);
    ADD_FAILURE() << "opened a file in a missing folder";
  } catch (const VcdError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot write '" + bad.string() + "': No such file or directory");
  }
  EXPECT_THROW(I2cVcdWriter(scratch("c.vcd"), {2500, 7}), VcdError);
  EXPECT_THROW(I2cVcdWriter(scratch("c.vcd"), {300, 100}), VcdError);
}

// A full disk: the first write that fails throws, with the system's reason read right after
// the failing call, whether it happens while events stream out, on a flush or at the end.
TEST(Writers, AFullDiskIsReportedAtOnceWithTheSystemsReason) {
  using K = I2cEvent::Kind;
  const std::string full = "cannot write '/dev/full': No space left on device";
  struct Case {
    const char* name;
    void (*use)(I2cVcdWriter& w);
  };
  const Case cases[] = {
      {"while events stream out",
       [](I2cVcdWriter& w) {
         for (uint64_t i = 0; i < 100'000; ++i) w.add({K::Byte, i * 30'000, 0x55, true});
       }},
      {"on a flush", [](I2cVcdWriter& w) { w.add({K::Start, 5000}); w.flush(); }},
      {"at the end", [](I2cVcdWriter& w) { w.add({K::Start, 5000}); w.finish(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    I2cVcdWriter w("/dev/full");
    try {
      c.use(w);
      ADD_FAILURE() << "wrote to a full disk";
    } catch (const VcdError& e) {
      EXPECT_EQ(std::string(e.what()), full);
    }
  }
  const struct {
    const char* name;
    void (*write)();
  } pictures[] = {
      {"picture", [] { write_panel_png("/dev/full", test_image()); }},
      {"difference picture",
       [] { write_frame_diff_png("/dev/full", PanelImage{}, PanelImage{}, PanelStyle{.scale = 2, .gap = 1}); }},
      // The GIF's header goes out when it is created: the failure comes before any frame.
      {"animation", [] { PanelGifWriter gif("/dev/full", PanelStyle{}); }},
      {"report", [] { write_junit("/dev/full", "s.txt", "native", {{1, "0 expect frames == 0", 0, true, "", {}}}); }},
  };
  for (const auto& c : pictures) {
    SCOPED_TRACE(c.name);
    try {
      c.write();
      ADD_FAILURE() << "wrote to a full disk";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), full);
    }
  }
}

// A GIF whose file stops taking bytes part way (here: a file size limit) fails at the frame whose
// write failed, with the system's reason, not at the end in giflib's words.
TEST(Writers, AGifWriteThatFailsLaterIsReportedAtThatFrame) {
  const auto path = std::filesystem::temp_directory_path() / ("pelkin_gif_limit_" + std::to_string(::getpid()) + ".gif");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a child: the limit and the ignored signal stay there.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int status = 10;
    try {
      PanelGifWriter gif(path, PanelStyle{.scale = 4, .gap = 1});
      status = 11;
      for (uint64_t i = 0; i < 200; ++i) {
        PanelImage frame{};
        for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(k * 37 + i * 11);
        gif.add_frame(frame, i * 10'000'000);
      }
    } catch (const GifError& e) {
      const std::string expected = "cannot write '" + path.string() + "': File too large";
      status = status == 11 && std::string(e.what()) == expected ? 0 : 12;
    }
    std::_Exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::filesystem::remove(path);
  ASSERT_TRUE(WIFEXITED(status));
  // 10: failed at creation; 11: no failure at all; 12: another message.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pelkin::session
