// The SDL window of the window front end and the few ways it draws: filled boxes, text and
// reading pixels back.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "window_layout.h"

namespace pelkin::sim {

class SdlCanvas {
 public:
  // Opens a resizable window with a renderer. Throws std::runtime_error with SDL's reason when
  // that fails, and also when SDL could only find a video driver that shows nothing ("offscreen",
  // "dummy") unless `allow_invisible_driver` (tests use those to read back what was drawn).
  // Text widths: text_width() of window_layout.h.
  explicit SdlCanvas(bool allow_invisible_driver);
  ~SdlCanvas();
  SdlCanvas(const SdlCanvas&) = delete;
  SdlCanvas& operator=(const SdlCanvas&) = delete;

  SDL_Renderer* renderer() const { return renderer_; }
  // Size of the drawing area in pixels (more than the window's size on a high-density screen).
  void output_size(int& w, int& h) const;
  // A point given in window coordinates (mouse events), in drawing-area pixels.
  void to_pixels(int& x, int& y) const;

  void clear(SDL_Color c);
  void fill(const Box& b, SDL_Color c);
  void fill_rects(const std::vector<SDL_Rect>& rects, SDL_Color c);
  // Text in a small built-in vector font, `scale` pixels per font unit, top-left at (x, y).
  void text(const std::string& s, int x, int y, int scale, SDL_Color c);
  static constexpr int kTextHeight = 7;  // font units of a line of capitals

  // The pixels of `b` as 0xAARRGGBB, row by row. Throws std::runtime_error when SDL cannot.
  std::vector<uint32_t> read_pixels(const Box& b) const;

  void present();

 private:
  bool video_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::vector<float> quads_;
  std::vector<SDL_Rect> rects_;
};

}  // namespace pelkin::sim
