// Expectations of a scenario script: `expect` lines, checked at their time against the latest
// frame the panel received and the firmware's player record.
//
//   expect pixel X Y on|off          pixel (X, Y) of the frame is lit or dark
//   expect frame FILE                the whole frame equals FILE: 32 lines of 128 '#' (lit) and
//                                    '.' (dark), or a PNG as snapshots and --frames write them
//                                    (any scale); a relative FILE is taken from the script's folder
//   expect frame FILE region X Y W H the W x H pixels from (X, Y) on equal those of FILE
//   expect frame FILE mask MASK      the pixels that MASK (a frame file as FILE is) leaves dark
//                                    equal those of FILE; its lit pixels are not compared
//                                    (FILE ends at the first word `region` or `mask`)
//   expect text X Y "STRING" [inverted]
//                                    the character cells that the firmware's text drawing fills
//                                    for STRING at (X, Y) (GFX_Output_String with no extra
//                                    spacing: rows Y + 1 to Y + 10, each character its advance
//                                    plus one column, ink and ground) hold what it would draw;
//                                    `inverted` is dark ink on lit ground
//   expect player FIELD OP VALUE     FIELD playing, loop, white (VALUE true, false, 1 or 0) or
//                                    speed, position (a number; position is the fraction 0 to 1
//                                    of the track); OP one of == != < <= > >= (only == and != for the
//                                    true/false fields)
//   expect frames OP N               the number of frames the panel has received so far
//
// STRING is UTF-8 between double quotes, with \" and \\ for a quote and a backslash; it may use
// every character of the font (ASCII and the Cyrillic code page of its upper half).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "session/panel_png.h"
#include "session/player.h"

namespace pelkin::session {

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct PixelExpect {
  int x = 0, y = 0;
  bool on = false;
  bool operator==(const PixelExpect&) const = default;
};

// A rectangle of the panel: columns x to x + w - 1, rows y to y + h - 1, all on the panel.
struct FrameRegion {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const FrameRegion&) const = default;
};

struct FrameExpect {
  std::string file;  // as written in the script
  std::filesystem::path path;  // where it was read from (relative names from the script's folder)
  // The frame the file holds; shared by the lines that name the same file. Null for a file
  // that does not exist, where the parse was asked to allow that (a check then fails).
  std::shared_ptr<const PanelImage> image;
  // Only this part of the panel is compared, when given.
  std::optional<FrameRegion> region;
  // The mask's file as written (empty for none), and its picture: its lit pixels are not
  // compared.
  std::string mask_file;
  std::shared_ptr<const PanelImage> mask;
  bool operator==(const FrameExpect& o) const {
    auto same = [](const auto& a, const auto& b) { return a == b || (a && b && *a == *b); };
    return file == o.file && path == o.path && same(image, o.image) && region == o.region &&
           mask_file == o.mask_file && same(mask, o.mask);
  }
};

struct TextExpect {
  int x = 0, y = 0;
  std::string text;  // as written in the script (UTF-8)
  std::string codes;  // the same as the font codes it (Windows-1251 above 0x7F)
  bool inverted = false;
  bool operator==(const TextExpect&) const = default;
};

enum class PlayerField : uint8_t { Playing, Loop, White, Speed, Position };

struct PlayerExpect {
  PlayerField field = PlayerField::Playing;
  CompareOp op = CompareOp::Eq;
  double value = 0;  // 0 or 1 for the true/false fields
  bool operator==(const PlayerExpect&) const = default;
};

struct FramesExpect {
  CompareOp op = CompareOp::Eq;
  uint64_t count = 0;
  bool operator==(const FramesExpect&) const = default;
};

using Expectation = std::variant<PixelExpect, FrameExpect, TextExpect, PlayerExpect, FramesExpect>;

// Parses what follows `expect` on a script line. `script_dir` is where relative frame files
// are found. Calls `fail` (which must not return) with a message for a person for: an unknown
// kind, field or operator; a coordinate outside the panel; a missing, unreadable or malformed
// frame file, or one that is not a regular file (a pipe or a device), longer than a text frame
// or a PNG of another size than the panel's at a scale from 1 to kMaxPanelScale; a string that
// is unquoted, not well-formed UTF-8 or holds a character the font cannot draw; a text whose
// characters' cells lie wholly outside the panel (it would check no pixel); a region that is
// empty or reaches past the panel; a mask file that cannot be read as a frame file, or that
// hides every pixel (it would check none); a value that is not a number, or not true, false, 1
// or 0 for those fields; anything left over.
// `frames`, when given, keeps the frame files read so far by their path, so that the lines of a
// script that name the same file share one copy of it. With `missing_frame`, a frame file
// (not a mask) that does not exist is no mistake: the expectation holds no picture and fails
// when checked (so that a run can write it).
using ExpectFail = std::function<void(const std::string& message)>;
using FrameFiles = std::map<std::filesystem::path, std::shared_ptr<const PanelImage>>;
Expectation parse_expectation(std::string_view rest, const std::filesystem::path& script_dir,
                              const ExpectFail& fail, FrameFiles* frames = nullptr,
                              bool missing_frame = false);

// What an expectation is checked against.
struct ExpectInput {
  const PanelImage& frame;             // the latest frame the panel received
  std::optional<PlayerView> player;    // nothing for a firmware without the player record
  uint64_t frames_received = 0;
  // Whether a failure's message draws the differing rows after its first line.
  bool draw_rows = true;
};

struct ExpectOutcome {
  bool passed = false;
  // On failure: one line saying what was expected and what was found, and for frames and text
  // (with draw_rows) the pictures of the differing rows ('+' lit only in the frame, '-' lit only
  // in what was expected), within the part compared: the columns of a region, and blanks in
  // what was expected where a mask hides it.
  std::string message;
  // For a failed frame expectation, the frame it expected: FILE where it is compared, and what
  // was found elsewhere (outside a region, under a mask), so a picture of the difference shows
  // only what failed.
  std::optional<PanelImage> expected_frame;
};

// Checks `e` against the state in `in`: what an `expect` line does at its time, and what a
// `wait` line does at every frame and change of the player until it holds.
ExpectOutcome check_expectation(const Expectation& e, const ExpectInput& in);

// True for expectations that read the player record.
bool needs_player(const Expectation& e);

// `base` with the pixels that `e` compares (its region, outside its mask; all without either)
// taken from `from`.
PanelImage with_compared_pixels(const FrameExpect& e, PanelImage base, const PanelImage& from);

// The text form of a frame file: 32 lines of 128 '#' (lit) and '.' (dark), each ending in a
// newline.
std::string frame_text(const PanelImage& image);

// Writes `image` as a frame file that `expect frame` reads back: a PNG of one pixel per panel
// pixel when the name ends in .png (any case), else 32 lines of 128 '#' and '.'. The file is
// written beside and then renamed into place, so that a failure leaves the old one whole.
// Throws std::runtime_error naming the file and the reason.
void write_frame_file(const std::filesystem::path& path, const PanelImage& image);

}  // namespace pelkin::session
