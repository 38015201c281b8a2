// The window front end (SDL2): the panel drawn as an OLED looks, lit dots with a small gap on
// dark glass; the six buttons below it, held with the mouse or with keys (key down presses, key
// up releases, so winding works as on the board); a status line and the key help.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/status.h"
#include "exit_status.h"
#include "frontends.h"
#include "kit/interactive.h"
#include "sdl_library.h"
#include "stop_signals.h"
#include "window_canvas.h"
#include "window_layout.h"

namespace pelkin::sim {
namespace {

using namespace pelkin::kit;

constexpr SDL_Color kBackground{24, 24, 28, 255};
constexpr SDL_Color kGlass{4, 4, 6, 255};
constexpr SDL_Color kUnlit{18, 18, 24, 255};
constexpr SDL_Color kButtonUp{58, 58, 66, 255};
constexpr SDL_Color kButtonDown{150, 150, 160, 255};
constexpr SDL_Color kText{220, 220, 225, 255};
constexpr SDL_Color kTextHelp{175, 178, 190, 255};
constexpr SDL_Color kMessage{240, 200, 120, 255};
// Frames of the window per second at most; the panel itself changes about 20 times a second.
constexpr double kMaxFps = 60;

// The button a key stands for in the window: the shared letter and digit keys, and the arrow
// keys for winding.
std::optional<Button> button_for_sdl_key(SDL_Keycode k) {
  if (k == SDLK_LEFT) return Button::Backward;
  if (k == SDLK_RIGHT) return Button::Forward;
  if (k >= 0 && k < 128) return button_for_key(static_cast<char>(k));
  return std::nullopt;
}

Command command_for_sdl_key(SDL_Keycode k) {
  switch (k) {
    case SDLK_KP_PLUS: return Command::Faster;
    case SDLK_KP_MINUS: return Command::Slower;
    case SDLK_F12: return Command::Screenshot;
    default: break;
  }
  if (k >= 0 && k < 128) return command_for_key(static_cast<char>(k));
  return Command::None;
}

PanelColour next_colour(PanelColour c) {
  switch (c) {
    case PanelColour::White: return PanelColour::Blue;
    case PanelColour::Blue: return PanelColour::Yellow;
    case PanelColour::Yellow: break;
  }
  return PanelColour::White;
}

class WindowFrontEnd {
 public:
  WindowFrontEnd(Session& session, const FrontEndOptions& options, bool allow_invisible)
      : canvas_(allow_invisible), inter_(session, options.rate), colour_(options.colour),
        report_(options.report) {
    inter_.set_min_hold(options.min_hold);
    inter_.set_recorder(options.recorder);
    min_hold_ = options.min_hold;
    screenshot_scale_ = options.screenshot_scale;
    inter_.screenshot = [this](const std::filesystem::path& p) {
      write_panel_png(p, inter_.session().panel(), kit::picture_style(colour_, screenshot_scale_));
    };
    // Script snapshots save what the window shows: the picture is read back from the renderer.
    session.set_snapshot_handler([this](const std::string& path) {
      draw();
      write_panel_png(path, read_back(), inter_.session().png_style());
    });
  }
  ~WindowFrontEnd() { inter_.session().reset_snapshot_handler(); }
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  int run() {
    const auto wall0 = std::chrono::steady_clock::now();
    uint64_t presents = 0;
    while (!quit_ && StopSignals::received() == 0) {
      const auto t0 = std::chrono::steady_clock::now();
      handle_events();
      if (quit_) break;
      inter_.advance_within(kFrameBudget);
      draw();
      canvas_.present();
      ++presents;
      if (inter_.session().finished()) break;
      const bool held = inter_.session().held();
      const double frame = held ? std::chrono::duration<double>(kHeldFrame).count() : 1.0 / kMaxFps;
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (spent >= frame) continue;
      const auto rest = std::chrono::milliseconds(static_cast<int>((frame - spent) * 1000));
      if (held) {
        // The rest of the frame's time goes to the debugger, which then gets its answers at once.
        inter_.session().serve_debugger(rest);
      } else {
        std::this_thread::sleep_for(rest);
      }
    }
    inter_.session().close();
    if (report_) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      std::printf("window: %llu frames drawn in %.3f wall s: %.1f frames per second\n",
                  static_cast<unsigned long long>(presents), wall,
                  wall > 0 ? static_cast<double>(presents) / wall : 0.0);
      std::fputs(kit::switch_report(inter_.session()).c_str(), stdout);
      std::fputs(session::wait_report(inter_.session().expect_results()).c_str(), stdout);
    }
    std::printf("%s\n", kit::status_line(inter_.session()).c_str());
    const int sig = StopSignals::received();
    return sig != 0 ? stopped_by(sig) : exit_status(inter_.session());
  }

 private:
  void handle_events() {
    SDL_Event e;
    while (sdl().PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: quit_ = true; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: on_key(e.key); break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
          if (e.button.button == SDL_BUTTON_LEFT) {
            on_pointer(e.button.x, e.button.y, e.type == SDL_MOUSEBUTTONDOWN);
          }
          break;
        case SDL_WINDOWEVENT:
          // Key releases are not reported to a window without focus: let go of key-held buttons.
          if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            for (int i = 0; i < kButtonCount; ++i) inter_.hold_by_key(static_cast<Button>(i), false);
          }
          break;
        default: break;
      }
    }
  }

  void on_key(const SDL_KeyboardEvent& k) {
    const bool down = k.type == SDL_KEYDOWN;
    if (auto b = button_for_sdl_key(k.keysym.sym)) {
      if (k.repeat == 0) inter_.hold_by_key(*b, down);
      return;
    }
    if (!down || k.repeat != 0) return;
    const Command c = command_for_sdl_key(k.keysym.sym);
    if (c == Command::Colour) {
      colour_ = next_colour(colour_);
    } else if (c == Command::Help) {
      help_ = !help_;
    } else if (!inter_.command(c)) {
      quit_ = true;
    }
  }

  void on_pointer(int x, int y, bool down) {
    if (!down) {
      if (pointer_) inter_.hold_by_pointer(*pointer_, false);
      pointer_.reset();
      return;
    }
    canvas_.to_pixels(x, y);
    const WindowLayout l = layout();
    for (int i = 0; i < kButtonCount; ++i) {
      if (l.buttons[static_cast<size_t>(i)].contains(x, y)) {
        pointer_ = static_cast<Button>(i);
        inter_.hold_by_pointer(*pointer_, true);
      }
    }
  }

  WindowLayout layout() const {
    int w = 0, h = 0;
    canvas_.output_size(w, h);
    return layout_window(w, h);
  }

  void draw() {
    const WindowLayout l = layout();
    canvas_.clear(kBackground);
    canvas_.fill(l.glass, kGlass);

    const vb::PanelImage img = inter_.session().panel();
    const int dot = l.scale - l.gap;
    lit_.clear();
    unlit_.clear();
    for (int y = 0; y < vb::kPanelHeight; ++y) {
      for (int x = 0; x < vb::kPanelWidth; ++x) {
        const SDL_Rect r{l.panel.x + x * l.scale, l.panel.y + y * l.scale, dot, dot};
        (vb::image_pixel(img, x, y) ? lit_ : unlit_).push_back(r);
      }
    }
    const Rgb lit = panel_rgb(colour_);
    canvas_.fill_rects(unlit_, kUnlit);
    canvas_.fill_rects(lit_, SDL_Color{lit.r, lit.g, lit.b, 255});

    const int ts = l.text_scale;
    for (int i = 0; i < kButtonCount; ++i) {
      const auto b = static_cast<Button>(i);
      const Box& box = l.buttons[static_cast<size_t>(i)];
      const bool down = inter_.down(b);
      canvas_.fill(box, down ? kButtonDown : kButtonUp);
      const std::string name(button_name(b));
      canvas_.text(name, box.x + (box.w - text_width(name, ts)) / 2,
                   box.y + (box.h - SdlCanvas::kTextHeight * ts) / 2, ts, down ? kBackground : kText);
    }
    // Each kind of text on lines of its own, so that a message never pushes another out.
    const std::string status = kit::status_line(inter_.session()) + "  " + inter_.pacer().describe();
    draw_lines(wrap_fields(status, l.status.w, ts), l.status, kStatusLines, l.line_height, ts, kText);
    std::vector<std::string> messages;
    for (const std::string& m : {inter_.note(), inter_.filter_message()}) {
      if (m.empty()) continue;
      for (std::string& line : wrap_fields(m, l.messages.w, ts)) messages.push_back(std::move(line));
    }
    draw_lines(messages, l.messages, kMessageLines, l.line_height, ts, kMessage);
    const std::string help =
        help_ ? window_help(static_cast<unsigned>(min_hold_ / vb::ms(1))) : "h: keys";
    // The help from its first line: quitting and hiding it come first.
    std::vector<std::string> help_lines = wrap_fields(help, l.help.w, ts);
    help_lines.resize(std::min(help_lines.size(), static_cast<size_t>(kHelpLines)));
    draw_lines(help_lines, l.help, kHelpLines, l.line_height, ts, kTextHelp);
  }

  // The last lines when there are more than fit: the newest message is the one to keep.
  void draw_lines(const std::vector<std::string>& lines, const Box& box, int max_lines,
                  int line_height, int scale, SDL_Color c) {
    const size_t first = lines.size() > static_cast<size_t>(max_lines)
                             ? lines.size() - static_cast<size_t>(max_lines) : 0;
    for (size_t i = first; i < lines.size(); ++i) {
      canvas_.text(lines[i], box.x, box.y + static_cast<int>(i - first) * line_height, scale, c);
    }
  }

  // The panel as drawn: the top-left window pixel of each dot, lit when bright.
  PanelImage read_back() const {
    const WindowLayout l = layout();
    const std::vector<uint32_t> px = canvas_.read_pixels(l.panel);
    PanelImage img{};
    for (int y = 0; y < vb::kPanelHeight; ++y) {
      for (int x = 0; x < vb::kPanelWidth; ++x) {
        const uint32_t p = px[static_cast<size_t>(y * l.scale) * static_cast<size_t>(l.panel.w) +
                              static_cast<size_t>(x * l.scale)];
        const uint32_t luma = ((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF);
        if (luma >= 128 * 10) {
          img[static_cast<size_t>(x + vb::kPanelWidth * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
        }
      }
    }
    return img;
  }

  SdlCanvas canvas_;
  Interactive inter_;
  PanelColour colour_;
  bool report_;
  vb::Ticks min_hold_ = 0;
  int screenshot_scale_ = 4;
  bool quit_ = false;
  bool help_ = true;
  std::optional<Button> pointer_;
  std::vector<SDL_Rect> lit_, unlit_;
};

}  // namespace

// SDL's drivers that show nothing are taken only when asked for by name (tests draw with them
// and read the pixels back); otherwise a window nobody can see would run until killed.
bool invisible_driver_asked_for() {
  const char* d = std::getenv("SDL_VIDEODRIVER");
  return d != nullptr && (std::strcmp(d, "offscreen") == 0 || std::strcmp(d, "dummy") == 0);
}

std::optional<int> run_window(Session& session, const FrontEndOptions& options, bool fallback_allowed) {
  // Taken before SDL starts, which then leaves them to us rather than turning them into a quit
  // event that would end the run as if the person had closed the window.
  const StopSignals signals;
  std::unique_ptr<WindowFrontEnd> ui;
  try {
    ui = std::make_unique<WindowFrontEnd>(session, options, invisible_driver_asked_for());
  } catch (const std::runtime_error& e) {
    if (fallback_allowed) return std::nullopt;
    throw std::runtime_error(std::string("cannot open a window: ") + e.what());
  }
  return ui->run();
}

}  // namespace pelkin::sim
