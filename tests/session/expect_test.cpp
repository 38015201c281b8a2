// Expect lines: what the parser refuses (naming the line), and the checks against frames the
// firmware drew (the project's golden pictures) and player records.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/junit.h"
#include "session/script.h"

namespace pelkin::session {
namespace {

namespace fs = std::filesystem;

// Folder of the project's golden frames, stored as text files. It is also the folder that
// parse_one and parse_error hand to the parser, so a relative name such as start.txt in an expect
// frame line resolves here.
const fs::path kGolden = PELKIN_GOLDEN_DIR;

// Reads name.txt into the panel's byte layout: pixel (x, y) is bit y % 8 of byte x + 128 * (y /
// 8). For example, (7, 30) lands in byte 391, bit 6. Only '#' lights a pixel. Rows past
// kPanelHeight and characters past kPanelWidth are ignored. A short row or a missing line leaves
// its pixels dark, and a file that cannot be opened yields an all-dark image.
PanelImage golden(const std::string& name) {
  std::ifstream in(kGolden / (name + ".txt"));
  PanelImage f{};
  std::string row;
  for (int y = 0; std::getline(in, row) && y < kPanelHeight; ++y) {
    for (int x = 0; x < kPanelWidth && x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<size_t>(x)] == '#') f[static_cast<size_t>(x + 128 * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
    }
  }
  return f;
}

// Wraps one expectation as the only line of a script at time 0 and returns its parsed form. at(0)
// throws if the script produced no check.
Expectation parse_one(const std::string& line) {
  const Script s = parse_script("0 expect " + line + "\n", "s.txt", kGolden);
  return s.checks.at(0).expect;
}

// Returns the parser's message for text it refuses, or "(accepted)" when it parses. Only
// ScriptError is caught; any other exception reaches the test.
std::string parse_error(const std::string& text) {
  try {
    parse_script(text, "s.txt", kGolden);
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "(accepted)";
}

// Gives each test its own temporary folder, named after the test, for the frame and mask files it
// writes. The folder is removed before the test and again after it, so files left by an earlier
// run cannot change the result.
class ExpectFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pelkin_expect_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode keeps every "\n" exactly as written, so line and byte counts in the files are the
  // ones the cases expect.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  fs::path dir_;
};

// Each bad line must stop parsing with a message that starts with the script name and the line
// number.
TEST(ExpectParse, BadExpectationsStopTheScriptNamingTheLine) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"expect", "s.txt:2: unknown expectation '' (pixel, frame, text, player or frames)"},
      {"expect colour 1 2", "s.txt:2: unknown expectation 'colour' (pixel, frame, text, player or frames)"},
      {"expect pixel 128 0 on", "s.txt:2: x 128 is outside the panel (0 to 127)"},
      {"expect pixel 0 32 on", "s.txt:2: y 32 is outside the panel (0 to 31)"},
      {"expect pixel -1 0 on", "s.txt:2: x -1 is outside the panel (0 to 127)"},
      {"expect pixel 1.5 0 on", "s.txt:2: bad x '1.5' (expected a whole number)"},
      {"expect pixel 1 2 lit", "s.txt:2: expect pixel needs on or off after X and Y, not 'lit'"},
      {"expect pixel 1 2 on now", "s.txt:2: unexpected 'now' at the end of the expectation"},
      {"expect player volume == 1", "s.txt:2: bad player field 'volume' (playing, loop, white, speed or position)"},
      {"expect player speed = 1", "s.txt:2: bad operator '=' (expected == != < <= > >=)"},
      {"expect player playing > false", "s.txt:2: bad operator '>' for playing (only == and != for true, false, 1 or 0)"},
      {"expect player loop == 2", "s.txt:2: bad value '2' for loop (true, false, 1 or 0)"},
      {"expect player loop == True", "s.txt:2: bad value 'True' for loop (true, false, 1 or 0)"},
      {"expect player speed >= fast", "s.txt:2: bad value 'fast' for speed (a number)"},
      {"expect player position < 1.5", "s.txt:2: position 1.5 is outside the track (0 to 1)"},
      {"expect frames > many", "s.txt:2: bad frame count 'many' (a whole number)"},
      {"expect frames", "s.txt:2: bad operator '' (expected == != < <= > >=)"},
      {"expect text 0 0 x1.5", "s.txt:2: expect text needs a string in double quotes after X and Y"},
      {"expect text 0 0 \"x1.5", "s.txt:2: the string has no closing double quote"},
      {"expect text 0 0 \"\"", "s.txt:2: expect text needs a string that is not empty"},
      {"expect text 0 0 \"a\\n\"", "s.txt:2: bad escape in the string (only \\\" and \\\\)"},
      {"expect text 0 0 \"x\" bold", "s.txt:2: unexpected 'bold' after the string (only 'inverted' may follow)"},
      {"expect text 0 0 \"x\" inverted bold", "s.txt:2: unexpected 'bold' at the end of the expectation"},
      // A string whose cells, or whose ink, lie below or right of the panel would check nothing
      // of it and pass.
      {"expect text 0 31 \"ZZZZZZZZ\"", "s.txt:2: expect text at (0, 31) checks no pixel"},
      {"expect text 127 0 \"ZZZZ\"", "s.txt:2: expect text at (127, 0) checks no pixel"},
      // UTF-8 is read strictly: an overlong '/', a surrogate, a value past U+10FFFF, a cut
      // sequence.
      {"expect text 0 0 \"a\xC0\xAF\"", "s.txt:2: the string is not well-formed UTF-8 at its byte 2 (0xC0;"},
      {"expect text 0 0 \"\xED\xA0\x80\"", "s.txt:2: the string is not well-formed UTF-8 at its byte 1 (0xED;"},
      {"expect text 0 0 \"\xF4\x90\x80\x80\"", "s.txt:2: the string is not well-formed UTF-8 at its byte 1 (0xF4;"},
      {"expect text 0 0 \"\xD0\"", "s.txt:2: the string is not well-formed UTF-8 at its byte 1 (0xD0;"},
      {"expect text 0 0 \"\xE2\x9C\x93\"",  // U+2713 CHECK MARK
       "s.txt:2: the font cannot draw '\xE2\x9C\x93' (it has ASCII and the Cyrillic letters of Windows-1251)"},
      {"expect text 0 0 \"a\tb\"",
       "s.txt:2: the font cannot draw the character starting with byte 0x09 (it has ASCII and the "
       "Cyrillic letters of Windows-1251)"},
      {"expect frame", "s.txt:2: expect frame needs a file name"},
      {"expect frame missing.txt", "s.txt:2: cannot read frame file '"},
      // Only regular files: /dev/zero would be read for ever, a pipe would wait for a writer.
      {"expect frame /dev/zero", "s.txt:2: cannot read frame file '/dev/zero': it is not a regular file"},
      {"expect frame /", "s.txt:2: cannot read frame file '/': it is a folder"},
      // Regions lie on the panel and hold a pixel; a mask is a frame file.
      {"expect frame start.txt region 0 0 0 5", "s.txt:2: region width 0 is empty (at least 1)"},
      {"expect frame start.txt region 0 0 5 -1", "s.txt:2: region height -1 is empty (at least 1)"},
      {"expect frame start.txt region 120 0 9 5",
       "s.txt:2: region from x 120 with width 9 reaches past the panel (x + width at most 128)"},
      {"expect frame start.txt region 0 30 5 3",
       "s.txt:2: region from y 30 with height 3 reaches past the panel (y + height at most 32)"},
      {"expect frame start.txt region 128 0 1 1", "s.txt:2: x 128 is outside the panel (0 to 127)"},
      {"expect frame start.txt region 0 0 5", "s.txt:2: bad region height '' (expected a whole number)"},
      {"expect frame start.txt region 0 0 5 x", "s.txt:2: bad region height 'x' (expected a whole number)"},
      {"expect frame start.txt region 0 0 5 5 5", "s.txt:2: unexpected '5' at the end of the expectation"},
      {"expect frame start.txt mask", "s.txt:2: mask needs a file name"},
      {"expect frame start.txt mask missing.png", "s.txt:2: cannot read mask file '"},
      {"expect frame start.txt mask /", "s.txt:2: cannot read mask file '/': it is a folder"},
      {"expect frame missing.txt region 0 0 1 1", "s.txt:2: cannot read frame file '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string message = parse_error(std::string("0 tap play 100\n10 ") + c.line + "\n");
    // Only the expected prefix is compared, because some messages go on with a path, a system
    // error or a longer UTF-8 explanation.
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
  }
}

// A PNG file of nothing but its signature and header, of any size.
std::string png_header(uint32_t width, uint32_t height) {
  // Appends v as four bytes, most significant first, as PNG stores its integers.
  auto be32 = [](std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
  };
  // The CRC covers the chunk type and data but not the length, so the type starts the buffer the
  // CRC is taken over.
  std::string chunk = "IHDR";
  be32(chunk, width);
  be32(chunk, height);
  // Bit depth 8 and colour type 0, then compression, filter and interlace all 0.
  chunk += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, no interlace
  // CRC-32 as PNG uses it: start at all ones, process bits low first with the reflected
  // polynomial, and invert at the end when it is appended.
  uint32_t crc = 0xFFFFFFFF;
  for (const char c : chunk) {
    crc ^= static_cast<uint8_t>(c);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  std::string out = "\x89PNG\r\n\x1a\n";
  // 13 is the IHDR data length: width 4, height 4 and the five single bytes.
  be32(out, 13);
  out += chunk;
  be32(out, ~crc);
  // An empty IDAT, where reading the header stops (its CRC is that of the bare type).
  be32(out, 0);
  out += "IDAT";
  be32(out, 0x35AF061E);
  return out;
}

// Every malformed frame file must be refused while the script is parsed, with a message that names
// the line.
TEST_F(ExpectFiles, MalformedFrameFilesStopTheScript) {
  // A valid frame is 32 rows of 128 dots, each row ending in a newline, so each row takes 129
  // bytes.
  const std::string row(128, '.');
  std::string frame;
  for (int i = 0; i < 32; ++i) frame += row + "\n";
  // The first row loses a character, and substr(129) supplies the other 31 rows, so the line count
  // is still right but row 1 holds 127 characters.
  write("short_row.txt", row.substr(1) + "\n" + frame.substr(129));
  write("31_lines.txt", frame.substr(129));
  write("33_lines.txt", frame + row + "\n");
  write("bad_char.txt", std::string("o") + frame.substr(1));
  write("not.png", "not a picture");
  write("good.txt", frame + "\n");  // a blank line after the picture is fine
  // 1 MiB with no newline and 1 MiB of trailing blank lines must both be refused by size. Neither
  // a missing newline nor blank lines may make the reader take unbounded input.
  write("no_newline.txt", std::string(1 << 20, '.'));
  write("blank_tail.txt", frame + std::string(1 << 20, '\n'));
  // Sizes the writer never makes are refused from the header, before room is made for pixels.
  write("huge.png", png_header(128000, 32000));
  write("scale33.png", png_header(128 * 33, 32 * 33));
  write("not_panel.png", png_header(128, 33));
  // A named pipe: opening it for reading would block until a writer appears, so the parser must
  // refuse it as not a regular file.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.txt").c_str(), 0600), 0);
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"short_row.txt", "line 1 has 127 characters, not 128"},
      {"31_lines.txt", "has 31 lines, not 32"},
      {"33_lines.txt", "has more than 32 lines"},
      {"bad_char.txt", "line 1 has 'o' at column 0 (only '#' lit and '.' dark)"},
      {"not.png", "s.txt:1: frame file: cannot read '"},
      {"no_newline.txt", "is longer than a frame of 32 lines of 128 characters (more than 8192 bytes)"},
      {"blank_tail.txt", "is longer than a frame of 32 lines of 128 characters"},
      {"huge.png", "is 128000 x 32000 pixels, not a picture of the 128 x 32 panel (at most 32 times as large)"},
      {"scale33.png", "is 4224 x 1056 pixels, not a picture of the 128 x 32 panel"},
      {"not_panel.png", "is 128 x 33 pixels, not a picture of the 128 x 32 panel"},
      {"pipe.txt", "pipe.txt': it is not a regular file (a pipe, device or socket)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      parse_script(std::string("5 expect frame ") + c.file + "\n", "s.txt", dir_);
      ADD_FAILURE() << "accepted";
    } catch (const ScriptError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // rfind with position 0 only matches at the start, so this checks that the message begins
      // with the script and line.
      EXPECT_EQ(std::string(e.what()).rfind("s.txt:1: ", 0), 0u) << e.what();
    }
  }
  // good.txt, 32 dark rows plus a trailing blank line, parses to an all-dark image.
  EXPECT_EQ(*std::get<FrameExpect>(parse_script("5 expect frame good.txt\n", "s.txt", dir_).checks.at(0).expect).image,
            PanelImage{});
}

// What a line means: quotes, escapes, a '#' inside the string, Cyrillic in the font's codes,
// relative frame files from the script's folder, PNG frames at any scale.
TEST_F(ExpectFiles, ExpectationsReadAsWritten) {
  const Script s = parse_script(
      "# comment\n"
      "10 expect text 3 4 \"a \\\"#\\\\ b\" inverted  # a comment after\n"
      "10 expect text 0 0 \"\xD0\x9F\xD1\x91\"\n"  // П ё
      "20 expect player position <= 0.25\n"
      "20 expect frames != 7\n"
      "30 expect frame start.txt\n",
      "s.txt", kGolden);
  // One action and one check for each of the five expect lines; the comment line yields neither.
  ASSERT_EQ(s.actions.size(), 5u);
  ASSERT_EQ(s.checks.size(), 5u);
  const auto& t = std::get<TextExpect>(s.check(s.actions[0]).expect);
  EXPECT_EQ(t.text, "a \"#\\ b");
  EXPECT_TRUE(t.inverted);
  // The check keeps its line's text with the trailing comment and the spaces before it removed.
  EXPECT_EQ(s.check(s.actions[0]).text, "10 expect text 3 4 \"a \\\"#\\\\ b\" inverted");
  EXPECT_EQ(s.actions[0].line, 2);
  // The font draws single-byte Windows-1251 codes, so each two-byte UTF-8 letter becomes one code
  // byte.
  EXPECT_EQ(std::get<TextExpect>(s.checks[1].expect).codes, "\xCF\xB8");
  EXPECT_EQ(std::get<PlayerExpect>(s.checks[2].expect),
            (PlayerExpect{PlayerField::Position, CompareOp::Le, 0.25}));
  EXPECT_EQ(std::get<FramesExpect>(s.checks[3].expect), (FramesExpect{CompareOp::Ne, 7}));
  EXPECT_EQ(*std::get<FrameExpect>(s.checks[4].expect).image, golden("start"));
  EXPECT_TRUE(s.has_expectations());

  // A PNG drawn at scale 5 with 1-pixel gaps must read back to exactly the panel pixels it was
  // drawn from.
  write_panel_png(dir_ / "start.png", golden("start"), PanelStyle{.scale = 5, .gap = 1});
  EXPECT_EQ(*std::get<FrameExpect>(parse_script("0 expect frame start.png\n", "s.txt", dir_).checks.at(0).expect).image,
            golden("start"));
}

// A region or a mask limits the comparison: the frames of speeds x1.5 and x2.0 differ in the
// speed's label (columns 101 to 121, rows 16 to 25) and in two pixels of the bar (7 and 8 of
// row 30).
TEST_F(ExpectFiles, RegionsAndMasksCompareOnlyTheirPart) {
  // other is an absolute path, so the frame is found even though the script's folder is dir_.
  const PanelImage found = golden("speed_1_5");
  const std::string other = (kGolden / "speed_2_0.txt").string();
  // Marks '#' in the inclusive rectangle x0..x1, y0..y1. A '#' in a mask hides that pixel from the
  // comparison.
  auto mask_of = [](int x0, int x1, int y0, int y1) {
    std::string text;
    for (int y = 0; y < kPanelHeight; ++y) {
      for (int x = 0; x < kPanelWidth; ++x) text += x >= x0 && x <= x1 && y >= y0 && y <= y1 ? '#' : '.';
      text += '\n';
    }
    return text;
  };
  write("label.txt", mask_of(100, 127, 0, 31));
  // The first 30 rows (129 bytes each) of the label mask, then row 30 all hidden and row 31 all
  // shown, so the bar's two differing pixels are hidden as well.
  write("label_and_bar.txt", mask_of(100, 127, 0, 31).substr(0, 129 * 30) + std::string(128, '#') + "\n" +
                                 std::string(128, '.') + "\n");
  write("all.txt", mask_of(0, 127, 0, 31));
  struct Case {
    std::string rest;
    int differ;  // 0: passes
  };
  // The counts follow from the two differences: 50 pixels in the label and 2 in the bar, 52 in
  // total. Region 0 0 100 30 stops at column 99 and row 29, so it misses both and passes.
  const Case cases[] = {
      {"frame " + other + " region 0 0 100 30", 0},
      {"frame " + other + " region 0 0 100 32", 2},
      {"frame " + other + " region 100 0 28 32", 50},
      {"frame " + other + " region 7 30 1 1", 1},
      {"frame " + other + " mask label.txt", 2},
      {"frame " + other + " mask label_and_bar.txt", 0},
      {"frame " + other, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    const Script s = parse_script("0 expect " + c.rest + "\n", "s.txt", dir_);
    // No player record and a frame count of 0: a frame check only reads the found image.
    const ExpectOutcome out = check_expectation(s.checks.at(0).expect, ExpectInput{found, std::nullopt, 0});
    EXPECT_EQ(out.passed, c.differ == 0) << out.message;
    if (c.differ != 0) {
      EXPECT_NE(out.message.find(", found " + std::to_string(c.differ) + " pixel(s) different"),
                std::string::npos)
          << out.message;
    }
  }

  // The failure draws the region's columns only, and the pictures of the expected frame hold
  // the file's pixels where it is compared and what was found elsewhere.
  const ExpectOutcome bar = check_expectation(
      parse_script("0 expect frame " + other + " region 0 28 20 4\n", "s.txt", dir_).checks.at(0).expect,
      ExpectInput{found, std::nullopt, 0});
  ASSERT_FALSE(bar.passed);
  EXPECT_EQ(bar.message.substr(0, bar.message.find('\n')),
            "expected the frame of '" + other + "' in the region of 20 x 4 from (0, 28), found 2 pixel(s) "
            "different in rows 30 to 30");
  // The column header over the region's 20 columns, indented five spaces: tens digits on the first
  // line, ones digits on the second.
  EXPECT_NE(bar.message.find("\n     00000000001111111111\n     01234567890123456789\n"), std::string::npos)
      << bar.message;
  ASSERT_TRUE(bar.expected_frame);
  // Build the expected picture by hand: start from what was found, then, inside the region only,
  // replace each bit with the file's bit (clear it, then OR in the file's).
  PanelImage expected = found;
  const PanelImage file = golden("speed_2_0");
  for (int x = 0; x < 20; ++x) {
    for (int y = 28; y < 32; ++y) {
      const auto bit = static_cast<uint8_t>(1u << (y % 8));
      uint8_t& byte = expected[static_cast<size_t>(x + 128 * (y / 8))];
      byte = static_cast<uint8_t>((byte & ~bit) | (file[static_cast<size_t>(x + 128 * (y / 8))] & bit));
    }
  }
  EXPECT_EQ(*bar.expected_frame, expected);

  // Under a mask, the columns drawn are those it leaves, and hidden pixels print as blanks in
  // what was expected.
  write("middle.txt", mask_of(50, 60, 0, 31));
  struct Drawn {
    const char* mask;
    const char* first_line;
    size_t columns;
  };
  const Drawn drawn[] = {
      {"label.txt", "outside the mask 'label.txt', found 2 pixel(s) different in rows 30 to 30", 100},
      {"middle.txt", "outside the mask 'middle.txt', found 52 pixel(s) different in rows 16 to 30", 128},
  };
  for (const Drawn& d : drawn) {
    SCOPED_TRACE(d.mask);
    const ExpectOutcome out = check_expectation(
        parse_script("0 expect frame " + other + " mask " + d.mask + "\n", "s.txt", dir_).checks.at(0).expect,
        ExpectInput{found, std::nullopt, 0});
    ASSERT_FALSE(out.passed);
    EXPECT_NE(out.message.find(d.first_line), std::string::npos) << out.message;
    // Each picture row starts with a newline, the row number and two spaces. The drawn pixels
    // follow those six characters and end at the next newline.
    const size_t row = out.message.find("\n 30  ");  // row 30 of what was expected
    ASSERT_NE(row, std::string::npos) << out.message;
    const std::string drawn_row = out.message.substr(row + 6, out.message.find('\n', row + 1) - row - 6);
    // With label.txt hiding columns 100 to 127 at the right edge, only columns 0 to 99 are drawn.
    // A mask in the middle leaves all 128 columns.
    EXPECT_EQ(drawn_row.size(), d.columns) << out.message;
    if (d.columns == 128) {
      // middle.txt hides columns 50 to 60 inclusive, which print as 11 blanks.
      EXPECT_EQ(drawn_row.substr(50, 11), std::string(11, ' ')) << out.message;
    }
  }

  // A mask that hides everything would check nothing.
  try {
    // Refused while parsing, not when checked, because the check could never fail.
    parse_script("3 expect frame " + other + " mask all.txt\n", "s.txt", dir_);
    ADD_FAILURE() << "accepted";
  } catch (const ScriptError& e) {
    EXPECT_EQ(std::string(e.what()),
              "s.txt:1: mask file 'all.txt' hides every pixel: the check would pass whatever the panel shows");
  }
}

// A run that writes its frame files may name files that do not exist yet: only there, only
// for `expect frame` (not masks, not waits), and such a line fails until the file is written.
TEST_F(ExpectFiles, MissingFramesOnlyWhereAskedFor) {
  // With missing_frames, an expect frame naming an absent file still parses, with a null image and
  // the path resolved against the script's folder.
  const ScriptReading writing{.missing_frames = true};
  const Script s = parse_script("0 expect frame new.txt region 0 0 4 4\n", "s.txt", dir_, writing);
  const auto& e = std::get<FrameExpect>(s.checks.at(0).expect);
  EXPECT_EQ(e.image, nullptr);
  EXPECT_EQ(e.path, dir_ / "new.txt");
  const PanelImage dark{};
  // Such a check fails, whatever the panel shows, until the file exists.
  EXPECT_EQ(check_expectation(e, ExpectInput{dark, std::nullopt, 0}).message,
            "frame file '" + (dir_ / "new.txt").string() + "' does not exist");
  // An all-dark frame that exists, so the mask case below fails on the mask and not on the frame.
  std::string dark_frame;
  for (int y = 0; y < kPanelHeight; ++y) dark_frame += std::string(kPanelWidth, '.') + "\n";
  write("dark.txt", dark_frame);
  struct Refused {
    const char* text;
    ScriptReading reading;
    const char* message;
  };
  // The same absent file is refused without the option, in a wait line even with it, and as a mask
  // even with it.
  const Refused refused[] = {
      {"0 expect frame new.txt\n", {}, "s.txt:1: cannot read frame file '"},
      {"0 wait frame new.txt within 1s\n", writing, "s.txt:1: cannot read frame file '"},
      {"0 expect frame dark.txt mask new.png\n", writing, "s.txt:1: cannot read mask file '"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.text);
    try {
      parse_script(c.text, "s.txt", dir_, c.reading);
      ADD_FAILURE() << "accepted";
    } catch (const ScriptError& err) {
      EXPECT_EQ(std::string(err.what()).rfind(c.message, 0), 0u) << err.what();
    }
  }
}

// Text is checked against what the firmware drew: the golden frame at x1.5 shows the speed
// inverted at (101, 15); the same string plain, another string, or one column off all fail.
TEST(ExpectCheck, TextMatchesWhatTheFirmwareDrew) {
  const PanelImage frame = golden("speed_1_5");
  struct Case {
    const char* line;
    bool passes;
  };
  const Case cases[] = {
      {"text 101 15 \"x1.5\" inverted", true},
      {"text 101 15 \"x1.\" inverted", true},  // a prefix: fewer cells
      {"text 101 15 \"x1.5\"", false},
      {"text 101 15 \"x2.0\" inverted", false},
      {"text 102 15 \"x1.5\" inverted", false},
      {"text 101 14 \"x1.5\" inverted", false},
      {"text 0 0 \"Velmora Dawn\"", true},  // the title, "Velmora Dawn Theme"
      {"text 0 0 \"Velmora Dusk\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ExpectOutcome out = check_expectation(parse_one(c.line), ExpectInput{frame, std::nullopt, 0});
    EXPECT_EQ(out.passed, c.passes) << out.message;
  }
  const ExpectOutcome out =
      check_expectation(parse_one("text 101 15 \"x1.5\""), ExpectInput{frame, std::nullopt, 0});
  // The plain string is checked against an inverted drawing, so each pixel in its cells is flipped
  // and every one differs.
  EXPECT_EQ(out.message.substr(0, out.message.find('\n')),
            "expected text \"x1.5\" at (101, 15), found 190 of its 190 pixels different");
}

TEST(ExpectCheck, TitleTextOfTheStartFrame) {
  const PanelImage frame = golden("start");
  const ExpectOutcome out =
      check_expectation(parse_one("text 0 0 \"Velmora Dawn Theme\""), ExpectInput{frame, std::nullopt, 0});
  EXPECT_TRUE(out.passed) << out.message;
}

TEST(ExpectCheck, PixelsAndWholeFrames) {
  const PanelImage playing = golden("playing");
  // A frame count of 10 and no player record; pixel and frame checks use only the image.
  const ExpectInput in{playing, std::nullopt, 10};
  EXPECT_TRUE(check_expectation(parse_one("pixel 0 30 on"), in).passed);
  EXPECT_TRUE(check_expectation(parse_one("pixel 2 30 off"), in).passed);
  EXPECT_EQ(check_expectation(parse_one("pixel 2 30 on"), in).message,
            "expected pixel (2, 30) on, found it off");
  EXPECT_TRUE(check_expectation(parse_one("frame playing.txt"), in).passed);
  const ExpectOutcome out = check_expectation(parse_one("frame start.txt"), in);
  ASSERT_FALSE(out.passed);
  // On failure, the outcome carries the file's image as the expected frame, for the pictures
  // written with the report.
  EXPECT_EQ(out.expected_frame, golden("start"));
  // The rows that differ, as pictures: expected, found, and '+'/'-' where they part.
  EXPECT_NE(out.message.find("expected the frame of 'start.txt', found "), std::string::npos) << out.message;
  EXPECT_NE(out.message.find("\nfound:\n"), std::string::npos);
  EXPECT_NE(out.message.find('+'), std::string::npos);
  EXPECT_NE(out.message.find('-'), std::string::npos);
}

TEST(ExpectCheck, PlayerFieldsAndFrameCounts) {
  PlayerView p;
  p.play = true;
  p.loop = false;
  p.white_theme = true;
  p.speed = 1.5f;
  p.position = 0.1f;
  const PanelImage dark{};
  // The frame count is 42, the number the frames cases compare against.
  const ExpectInput in{dark, p, 42};
  struct Case {
    const char* line;
    const char* failure;  // nullptr: passes
  };
  const Case cases[] = {
      {"player playing == true", nullptr},
      {"player playing != true", "expected player playing != true, found true"},
      {"player loop == true", "expected player loop == true, found false"},
      {"player white == true", nullptr},
      {"player playing == 1", nullptr},
      {"player playing != 0", nullptr},
      {"player loop == 0", nullptr},
      {"player loop == 1", "expected player loop == true, found false"},
      {"player speed == 1.5", nullptr},
      {"player speed > 1.5", "expected player speed > 1.5, found 1.5"},
      {"player position <= 0.1", nullptr},  // taken at the firmware's single precision
      {"player position < 0.1", "expected player position < 0.1, found 0.1"},
      {"player position >= 0.05", nullptr},
      {"frames == 42", nullptr},
      {"frames < 42", "expected frames < 42, found 42"},
      {"frames >= 43", "expected frames >= 43, found 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ExpectOutcome out = check_expectation(parse_one(c.line), in);
    EXPECT_EQ(out.passed, c.failure == nullptr);
    if (c.failure != nullptr) {
      EXPECT_EQ(out.message, c.failure);
    }
  }
  // A player check with no player record fails with a message that says so, rather than comparing
  // defaults.
  const ExpectOutcome none = check_expectation(parse_one("player playing == true"), ExpectInput{dark, std::nullopt, 0});
  EXPECT_EQ(none.message, "expected player playing == true, found no player record in the firmware");
}

// Whatever a script line holds (control characters, bytes that are not UTF-8, markup), the
// report stays well-formed XML.
TEST(Junit, AnyLineTextGivesWellFormedXml) {
  const std::vector<ExpectResult> results = {
      {3, "10 expect text 0 0 \"<&>'\"", 10, true, "", {}},
      {4, std::string("10 expect text 0 0 \"\x01\xFF\xC3\"") , 10, false, "expected \x02 <b>\nfound &",
       {"out/s-line4-expected.png", "out/a&b-diff.png"}},
  };
  // Arguments are the script name, the target that ends up after "pelkin-sim." in classname, and
  // the per-line results.
  const std::string xml = junit_xml("a&b.txt", "native", results);
  // libxml2 returns null for input that is not well-formed. NONET keeps it off the network, and
  // the two quiet flags stop it printing its own errors.
  xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "r.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  ASSERT_NE(doc, nullptr) << xml;
  xmlFreeDoc(doc);
  // Each case is named script:line: text, with &, <, >, quotes and apostrophes escaped in the
  // attribute.
  EXPECT_NE(xml.find("name=\"a&amp;b.txt:3: 10 expect text 0 0 &quot;&lt;&amp;&gt;&apos;&quot;\""),
            std::string::npos)
      << xml;
  // The failure attribute holds only the message's first line, and the control character is shown
  // as '?'.
  EXPECT_NE(xml.find("<failure message=\"expected ? &lt;b&gt;\""), std::string::npos) << xml;
  // A failure's pictures in the form CI systems attach files by.
  EXPECT_NE(xml.find("<system-out>[[ATTACHMENT|out/s-line4-expected.png]]&#10;[[ATTACHMENT|out/a&amp;b-diff.png]]</system-out>"),
            std::string::npos)
      << xml;
}

// A wait line's case carries its instants, met or not; other cases carry none.
TEST(Junit, WaitsCarryTheirInstants) {
  ExpectResult met{3, "+0 wait player playing == 1", 101, true, ""};
  met.wait_began = vb::ms(100);
  met.wait_ended = vb::ms(101);
  ExpectResult late{5, "+0 wait frames > 1 within 0.5ms", 2, false, "not met within 0.5 ms (from 1.5 ms to 2 ms): x"};
  late.wait_began = vb::us(1500);
  late.wait_ended = vb::ms(2);
  const ExpectResult plain{7, "9 expect frames > 0", 9, true, ""};
  // Formats a wait line's instants for met and missed waits; a line with neither instant gives an
  // empty string.
  EXPECT_EQ(wait_instants(met), "met at 101 ms, 1 ms after it began at 100 ms");
  EXPECT_EQ(wait_instants(late), "not met by 2 ms, 0.5 ms after it began at 1.5 ms");
  EXPECT_EQ(wait_instants(plain), "");
  const std::string xml = junit_xml("w.txt", "native", {met, late, plain});
  // A passing wait still gets a testcase body, because its instants go in system-out.
  EXPECT_NE(xml.find("wait player playing == 1\" classname=\"pelkin-sim.native\" time=\"0\">\n"
                     "      <system-out>met at 101 ms, 1 ms after it began at 100 ms</system-out>\n"
                     "    </testcase>"),
            std::string::npos)
      << xml;
  // For a missed wait, the instants follow the failure element.
  EXPECT_NE(xml.find("</failure>\n      <system-out>not met by 2 ms, 0.5 ms after it began at 1.5 ms</system-out>"),
            std::string::npos)
      << xml;
  // A plain passing line has nothing to carry, so its testcase element closes itself.
  EXPECT_NE(xml.find("9 expect frames &gt; 0\" classname=\"pelkin-sim.native\" time=\"0\"/>"), std::string::npos)
      << xml;
}

}  // namespace
}  // namespace pelkin::session
