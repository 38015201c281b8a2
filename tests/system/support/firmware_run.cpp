#include "firmware_run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frame_text.h"
#include "session/panel_png.h"

namespace pelkin::test {

std::filesystem::path vistrel_image_path() { return PELKIN_FW_VISTREL; }
std::filesystem::path tarnoby_image_path() { return PELKIN_FW_TARNOBY; }
std::filesystem::path oled_init_image_path() { return PELKIN_FW_OLED_INIT; }

vb::BoardConfig test_board(vb::BoardConfig config) {
  config.log_diagnostics = false;
  return config;
}

std::vector<Transaction> transactions(const std::vector<vb::BusEvent>& trace) {
  std::vector<Transaction> out;
  bool open = false;  // a START seen, its address byte not yet
  vb::Ticks start = 0;
  for (const vb::BusEvent& e : trace) {
    switch (e.kind) {
      case vb::BusEvent::Kind::Start:
      case vb::BusEvent::Kind::RepeatedStart:
        open = true;
        start = e.begin;
        break;
      case vb::BusEvent::Kind::Address:
        // A START and STOP without an address byte (the wires settling) carry nothing.
        if (open) out.push_back(Transaction{start, e.value, e.ack, {}, false});
        open = false;
        break;
      case vb::BusEvent::Kind::Data:
        if (!out.empty()) out.back().bytes.push_back(e.value);
        break;
      case vb::BusEvent::Kind::Stop:
        if (!out.empty()) out.back().stopped = true;
        open = false;
        break;
      case vb::BusEvent::Kind::Release:
        open = false;
        break;
    }
  }
  return out;
}

FirmwareRun::FirmwareRun(const std::filesystem::path& image, vb::BoardConfig config)
    : board_(config),
      image_(image),
      engine_(board_, image_.hooks()),
      tick_(image_.data<volatile uint32_t>("uwTick")),
      player_(image_.data<PlayerTypeDef>("player")),
      theme_(image_.data<int>("menu_white_theme")),
      oled_buf_(image_.data<uint8_t>("oled_buf")) {}

void FirmwareRun::record_frame_starts() {
  // The board calls this from the firmware's register access that put the address byte on the
  // bus, so uwTick reads as the firmware sees it then.
  board_.on_bus_event([this](const vb::BusEvent& e) {
    if (e.kind != vb::BusEvent::Kind::Address) return;
    if (transactions_seen_ % 16 == 0) frame_start_ticks_.push_back(static_cast<uint32_t>(*tick_));
    ++transactions_seen_;
  });
}

native::RunState FirmwareRun::run_to_ms(uint64_t t_ms) {
  if (!started_) {
    auto* entry = image_.function<int()>("main");
    engine_.start([entry] { entry(); });
    started_ = true;
  }
  const vb::Ticks target = vb::ms(t_ms);
  if (board_.now() >= target) return engine_.state();
  return engine_.run_for(target - board_.now());
}

native::RunState FirmwareRun::run_to_tick(uint32_t tick, uint64_t max_ms) {
  if (!started_) run_to_ms(0);
  return engine_.run_until(
      [this, tick] { return *tick_ >= tick; },
      vb::ms(max_ms));
}

vb::PanelImage FirmwareRun::frame_at(uint64_t t_ms) const {
  const vb::PanelFrame* found = nullptr;
  for (const vb::PanelFrame& f : board_.frames()) {
    if (f.time <= vb::ms(t_ms)) found = &f;
  }
  if (found == nullptr) {
    ADD_FAILURE() << "no frame reached the panel by " << t_ms << " ms";
    return vb::PanelImage{};
  }
  return found->image;
}

namespace {

std::filesystem::path golden_path(const std::string& name) {
  return std::filesystem::path(PELKIN_GOLDEN_DIR) / (name + ".txt");
}

std::string rows_text(const uint8_t* frame) {
  std::string out;
  for (int y = 0; y < kFrameHeight; ++y) {
    for (int x = 0; x < kFrameWidth; ++x) out += frame_pixel(frame, x, y) ? '#' : '.';
    out += '\n';
  }
  return out;
}

bool read_golden(const std::filesystem::path& path, Frame& frame, std::string& problem) {
  std::ifstream in(path);
  if (!in) {
    problem = "cannot read " + path.string();
    return false;
  }
  std::vector<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() != static_cast<size_t>(kFrameWidth) ||
        line.find_first_not_of("#.") != std::string::npos) {
      problem = path.string() + ": row " + std::to_string(rows.size()) +
                " is not 128 characters of '#' and '.'";
      return false;
    }
    rows.push_back(line);
  }
  if (rows.size() != static_cast<size_t>(kFrameHeight)) {
    problem = path.string() + ": " + std::to_string(rows.size()) + " rows instead of 32";
    return false;
  }
  frame = frame_from_text(rows);
  return true;
}

void write_pictures(const std::string& name, const uint8_t* expected, const uint8_t* actual,
                    std::ostream& message) {
  const std::filesystem::path dir = std::filesystem::current_path() / "golden-diff";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  session::PanelImage diff{};
  for (int i = 0; i < kFrameBytes; ++i) diff[i] = static_cast<uint8_t>(expected[i] ^ actual[i]);
  const session::PanelStyle style{4, 1, session::Rgb{255, 255, 255}, session::Rgb{40, 40, 40}, session::Rgb{}};
  try {
    session::write_panel_png(dir / (name + ".expected.png"), std::span<const uint8_t, 512>(expected, 512), style);
    session::write_panel_png(dir / (name + ".actual.png"), std::span<const uint8_t, 512>(actual, 512), style);
    session::write_panel_png(dir / (name + ".diff.png"), diff, style);
    message << "pictures: " << (dir / name).string() << ".{expected,actual,diff}.png\n";
  } catch (const session::PngError& e) {
    message << "no pictures: " << e.what() << "\n";
  }
}

}  // namespace

::testing::AssertionResult MatchesGolden(const std::string& name, const uint8_t* actual) {
  const std::filesystem::path path = golden_path(name);
  const char* update = std::getenv("PELKIN_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(path) << rows_text(actual);
    return ::testing::AssertionSuccess() << "wrote " << path.string();
  }
  Frame expected;
  std::string problem;
  if (!read_golden(path, expected, problem)) {
    return ::testing::AssertionFailure() << problem << "\nactual frame:\n"
                                         << frame_text(actual);
  }
  ::testing::AssertionResult same = FramesEqual(expected.data(), actual);
  if (same) return same;
  std::ostringstream pictures;
  write_pictures(name, expected.data(), actual, pictures);
  return ::testing::AssertionFailure() << "frame differs from golden '" << name << "'\n"
                                       << same.message() << pictures.str();
}

}  // namespace pelkin::test
