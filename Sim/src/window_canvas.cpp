#include "window_canvas.h"

#include <stb/stb_easy_font.h>

#include <cstring>
#include <stdexcept>

#include "sdl_library.h"

namespace pelkin::sim {

SdlCanvas::SdlCanvas(bool allow_invisible_driver) {
  // SIGINT and SIGTERM stay the program's (stop_signals.h): SDL would make them a quit event.
  sdl().SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (sdl().InitSubSystem(SDL_INIT_VIDEO) != 0) throw std::runtime_error(sdl().GetError());
  video_ = true;
  const char* driver = sdl().GetCurrentVideoDriver();
  const bool invisible =
      driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  if (!allow_invisible_driver && invisible) {
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(std::string("no display (SDL video driver '") + driver + "')");
  }
  if (invisible) {
    // Nothing is shown, so nothing gains from the GPU: draw in memory, without loading the
    // OpenGL stack (a quarter of a second per start). The environment's own choice still wins.
    sdl().SetHint(SDL_HINT_RENDER_DRIVER, "software");
    sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  }
  window_ = sdl().CreateWindow("pelkin-sim", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kDefaultWindowWidth, kDefaultWindowHeight,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (window_ != nullptr) {
    sdl().SetWindowMinimumSize(window_, kMinWindowWidth, kMinWindowHeight);
    renderer_ = sdl().CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = sdl().CreateRenderer(window_, -1, 0);
  }
  if (renderer_ == nullptr) {
    const std::string why = sdl().GetError();
    if (window_ != nullptr) sdl().DestroyWindow(window_);
    sdl().QuitSubSystem(SDL_INIT_VIDEO);
    throw std::runtime_error(why);
  }
}

SdlCanvas::~SdlCanvas() {
  sdl().DestroyRenderer(renderer_);
  sdl().DestroyWindow(window_);
  sdl().QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlCanvas::output_size(int& w, int& h) const {
  w = 0;
  h = 0;
  sdl().GetRendererOutputSize(renderer_, &w, &h);
}

void SdlCanvas::to_pixels(int& x, int& y) const {
  int rw = 0, rh = 0, ww = 0, wh = 0;
  output_size(rw, rh);
  sdl().GetWindowSize(window_, &ww, &wh);
  if (ww > 0 && wh > 0) {
    x = x * rw / ww;
    y = y * rh / wh;
  }
}

void SdlCanvas::clear(SDL_Color c) {
  sdl().SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  sdl().RenderClear(renderer_);
}

void SdlCanvas::fill(const Box& b, SDL_Color c) {
  sdl().SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  const SDL_Rect r{b.x, b.y, b.w, b.h};
  sdl().RenderFillRect(renderer_, &r);
}

void SdlCanvas::fill_rects(const std::vector<SDL_Rect>& rects, SDL_Color c) {
  sdl().SetRenderDrawColor(renderer_, c.r, c.g, c.b, c.a);
  sdl().RenderFillRects(renderer_, rects.data(), static_cast<int>(rects.size()));
}

// stb_easy_font draws each character as a few axis-aligned quads; they become filled rects.
void SdlCanvas::text(const std::string& s, int x, int y, int scale, SDL_Color c) {
  std::string str = s;  // the font wants a writable string
  // The font needs about 270 bytes of vertices per character on average; the busiest take
  // several times that, and a buffer too small would cut the text short.
  quads_.resize((s.size() + 1) * 1024 / sizeof(float));
  const int n = stb_easy_font_print(0, 0, str.data(), nullptr, quads_.data(),
                                    static_cast<int>(quads_.size() * sizeof(float)));
  rects_.clear();
  const float* v = quads_.data();
  for (int q = 0; q < n; ++q) {
    const float* a = v + q * 16;      // first corner: x, y, z, then the colour's 4 bytes
    const float* b = v + q * 16 + 8;  // opposite corner
    rects_.push_back(SDL_Rect{x + static_cast<int>(a[0] * scale), y + static_cast<int>(a[1] * scale),
                              static_cast<int>((b[0] - a[0]) * scale),
                              static_cast<int>((b[1] - a[1]) * scale)});
  }
  fill_rects(rects_, c);
}

void SdlCanvas::present() { sdl().RenderPresent(renderer_); }

std::vector<uint32_t> SdlCanvas::read_pixels(const Box& b) const {
  std::vector<uint32_t> px(static_cast<size_t>(b.w) * static_cast<size_t>(b.h));
  const SDL_Rect r{b.x, b.y, b.w, b.h};
  if (sdl().RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, px.data(), b.w * 4) != 0) {
    throw std::runtime_error(std::string("cannot read the window back: ") + sdl().GetError());
  }
  return px;
}

}  // namespace pelkin::sim
