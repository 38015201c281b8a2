// The window front end (SDL2): the panel drawn as an OLED looks, lit dots with a small gap on
// dark glass; the six buttons below it, held with the mouse or with keys (key down presses, key
// up releases, so winding works as on the board); a status line and the key help.
#include <SDL2/SDL.h>
#include <stb/stb_easy_font.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontends.h"
#include "interactive.h"
#include "window_layout.h"

namespace pelkin::sim {
namespace {

constexpr SDL_Color kBackground{24, 24, 28, 255};
constexpr SDL_Color kGlass{4, 4, 6, 255};
constexpr SDL_Color kUnlit{18, 18, 24, 255};
constexpr SDL_Color kButtonUp{58, 58, 66, 255};
constexpr SDL_Color kButtonDown{150, 150, 160, 255};
constexpr SDL_Color kText{220, 220, 225, 255};
constexpr SDL_Color kTextDim{140, 140, 150, 255};
// Frames of the window per second at most; the panel itself changes about 20 times a second.
constexpr double kMaxFps = 60;

// Owns SDL's video subsystem, the window and the renderer.
class SdlWindow {
 public:
  explicit SdlWindow(bool allow_invisible_driver) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(SDL_GetError());
    video_ = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    // Without a display SDL may settle for a driver that shows nothing; only use one of those
    // when the window was asked for by name (tests do, to read back what was drawn).
    if (!allow_invisible_driver && driver != nullptr &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
      throw std::runtime_error(std::string("no display (SDL video driver '") + driver + "')");
    }
    window_ = SDL_CreateWindow("pelkin-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kDefaultWindowWidth, kDefaultWindowHeight,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) throw std::runtime_error(SDL_GetError());
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) throw std::runtime_error(SDL_GetError());
  }
  ~SdlWindow() {
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  SDL_Renderer* renderer() const { return renderer_; }

 private:
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
};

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

class WindowFrontEnd {
 public:
  WindowFrontEnd(Session& session, const FrontEndOptions& options, bool allow_invisible)
      : sdl_(allow_invisible), inter_(session, options.rate), colour_(options.colour),
        report_(options.report) {
    inter_.screenshot = [this](const std::filesystem::path& p) {
      write_panel_png(p, inter_.session().panel(), screenshot_style(colour_));
    };
    // Script snapshots save what the window shows: the picture is read back from the renderer.
    session.set_snapshot_handler([this](const ScriptAction& a) {
      draw();
      const PanelImage img = read_back();
      write_panel_png(a.path, img, inter_.session().png_style());
    });
  }

  ~WindowFrontEnd() { inter_.session().reset_snapshot_handler(); }
  WindowFrontEnd(const WindowFrontEnd&) = delete;
  WindowFrontEnd& operator=(const WindowFrontEnd&) = delete;

  int run() {
    const auto wall0 = std::chrono::steady_clock::now();
    uint64_t presents = 0;
    while (!quit_) {
      const auto t0 = std::chrono::steady_clock::now();
      handle_events();
      if (quit_) break;
      inter_.advance();
      draw();
      SDL_RenderPresent(sdl_.renderer());
      ++presents;
      if (inter_.session().finished()) break;
      const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (spent < 1.0 / kMaxFps) SDL_Delay(static_cast<Uint32>((1.0 / kMaxFps - spent) * 1000));
    }
    inter_.session().close();
    if (report_) {
      const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
      std::printf("window: %llu frames drawn in %.3f wall s: %.1f frames per second\n",
                  static_cast<unsigned long long>(presents), wall, wall > 0 ? presents / wall : 0.0);
    }
    std::printf("%s\n", inter_.session().status_line().c_str());
    return 0;
  }

 private:
  void handle_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      switch (e.type) {
        case SDL_QUIT: quit_ = true; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: on_key(e.key); break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) on_pointer(e.button.x, e.button.y, true);
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button == SDL_BUTTON_LEFT) on_pointer(e.button.x, e.button.y, false);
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
      colour_ = colour_ == PanelColour::White ? PanelColour::Blue
              : colour_ == PanelColour::Blue  ? PanelColour::Yellow
                                              : PanelColour::White;
    } else if (c == Command::Help) {
      help_ = !help_;
    } else if (!inter_.command(c)) {
      quit_ = true;
    }
  }

  void on_pointer(int x, int y, bool down) {
    // Mouse coordinates are in window points; the layout is in renderer pixels.
    float sx = 1;
    float sy = 1;
    SDL_RenderGetScale(sdl_.renderer(), &sx, &sy);
    int rw = 0, rh = 0, ww = 0, wh = 0;
    SDL_GetRendererOutputSize(sdl_.renderer(), &rw, &rh);
    SDL_GetWindowSize(SDL_RenderGetWindow(sdl_.renderer()), &ww, &wh);
    if (ww > 0 && wh > 0) {
      x = x * rw / ww;
      y = y * rh / wh;
    }
    if (!down) {
      if (pointer_) inter_.hold_by_pointer(*pointer_, false);
      pointer_.reset();
      return;
    }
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
    SDL_GetRendererOutputSize(sdl_.renderer(), &w, &h);
    return layout_window(w, h);
  }

  void set_colour(SDL_Color c) { SDL_SetRenderDrawColor(sdl_.renderer(), c.r, c.g, c.b, c.a); }

  void fill(const Box& b, SDL_Color c) {
    set_colour(c);
    const SDL_Rect r{b.x, b.y, b.w, b.h};
    SDL_RenderFillRect(sdl_.renderer(), &r);
  }

  // Text with stb_easy_font: its quads are axis-aligned rectangles, drawn as filled rects.
  void text(const std::string& s, int x, int y, int scale, SDL_Color c) {
    std::vector<char> str(s.begin(), s.end());
    str.push_back('\0');
    quads_.resize(s.size() * 270 + 64);
    const int n = stb_easy_font_print(0, 0, str.data(), nullptr, quads_.data(),
                                      static_cast<int>(quads_.size() * sizeof(float)));
    rects_.clear();
    const float* v = reinterpret_cast<const float*>(quads_.data());
    for (int q = 0; q < n; ++q) {
      const float* a = v + q * 16;       // first corner: x, y, z, colour
      const float* b = v + q * 16 + 8;   // opposite corner
      rects_.push_back(SDL_Rect{x + static_cast<int>(a[0] * scale), y + static_cast<int>(a[1] * scale),
                                static_cast<int>((b[0] - a[0]) * scale),
                                static_cast<int>((b[1] - a[1]) * scale)});
    }
    set_colour(c);
    SDL_RenderFillRects(sdl_.renderer(), rects_.data(), static_cast<int>(rects_.size()));
  }

  int text_width(const std::string& s, int scale) {
    std::vector<char> str(s.begin(), s.end());
    str.push_back('\0');
    return stb_easy_font_width(str.data()) * scale;
  }

  void draw() {
    const WindowLayout l = layout();
    set_colour(kBackground);
    SDL_RenderClear(sdl_.renderer());
    fill(l.glass, kGlass);

    const vb::PanelImage img = inter_.session().panel();
    const Rgb lit = panel_rgb(colour_);
    const int dot = l.scale - l.gap;
    lit_.clear();
    unlit_.clear();
    for (int y = 0; y < vb::kPanelHeight; ++y) {
      for (int x = 0; x < vb::kPanelWidth; ++x) {
        const SDL_Rect r{l.panel.x + x * l.scale, l.panel.y + y * l.scale, dot, dot};
        (vb::image_pixel(img, x, y) ? lit_ : unlit_).push_back(r);
      }
    }
    set_colour(kUnlit);
    SDL_RenderFillRects(sdl_.renderer(), unlit_.data(), static_cast<int>(unlit_.size()));
    set_colour(SDL_Color{lit.r, lit.g, lit.b, 255});
    SDL_RenderFillRects(sdl_.renderer(), lit_.data(), static_cast<int>(lit_.size()));

    const int ts = l.text_scale;
    for (int i = 0; i < kButtonCount; ++i) {
      const auto b = static_cast<Button>(i);
      const Box& box = l.buttons[static_cast<size_t>(i)];
      const bool down = inter_.down(b);
      fill(box, down ? kButtonDown : kButtonUp);
      const std::string name(button_name(b));
      text(name, box.x + (box.w - text_width(name, ts)) / 2, box.y + (box.h - 7 * ts) / 2, ts,
           down ? kBackground : kText);
    }
    std::string status = inter_.session().status_line() + "   " + inter_.pacer().describe();
    if (!inter_.note().empty()) status += "   " + inter_.note();
    text(status, l.status.x, l.status.y, ts, kText);
    text(help_ ? std::string(kWindowHelp) : "h: keys", l.help.x, l.help.y, 1, kTextDim);
  }

  // The panel as drawn: the top-left window pixel of each dot, lit when bright.
  PanelImage read_back() {
    const WindowLayout l = layout();
    const SDL_Rect r{l.panel.x, l.panel.y, l.panel.w, l.panel.h};
    std::vector<uint32_t> px(static_cast<size_t>(r.w) * static_cast<size_t>(r.h));
    if (SDL_RenderReadPixels(sdl_.renderer(), &r, SDL_PIXELFORMAT_ARGB8888, px.data(), r.w * 4) != 0) {
      throw std::runtime_error(std::string("cannot read the window back: ") + SDL_GetError());
    }
    PanelImage img{};
    for (int y = 0; y < vb::kPanelHeight; ++y) {
      for (int x = 0; x < vb::kPanelWidth; ++x) {
        const uint32_t p = px[static_cast<size_t>(y * l.scale) * static_cast<size_t>(r.w) +
                              static_cast<size_t>(x * l.scale)];
        const uint32_t luma = ((p >> 16) & 0xFF) * 3 + ((p >> 8) & 0xFF) * 6 + (p & 0xFF);
        if (luma >= 128 * 10) {
          img[static_cast<size_t>(x + vb::kPanelWidth * (y / 8))] |= static_cast<uint8_t>(1u << (y % 8));
        }
      }
    }
    return img;
  }

  SdlWindow sdl_;
  Interactive inter_;
  PanelColour colour_;
  bool report_;
  bool quit_ = false;
  bool help_ = true;
  std::optional<Button> pointer_;
  std::vector<SDL_Rect> lit_, unlit_, rects_;
  std::vector<float> quads_;
};

}  // namespace

std::optional<int> run_window(Session& session, const FrontEndOptions& options, bool fallback_allowed) {
  std::unique_ptr<WindowFrontEnd> ui;
  try {
    ui = std::make_unique<WindowFrontEnd>(session, options, !fallback_allowed);
  } catch (const std::runtime_error& e) {
    if (fallback_allowed) return std::nullopt;
    throw std::runtime_error(std::string("cannot open a window: ") + e.what());
  }
  return ui->run();
}

}  // namespace pelkin::sim
