// Cost of drawing one frame of the player screen on the PC: Example_GFX_CreateFrame for a few
// player states (a clear, the title, the icons, the speed text and the inversions).
#include <cstdlib>
#include <cstring>

#include <benchmark/benchmark.h>

#include "menu_interface.h"
#include "oled.h"
#include "vistrel.h"

// The panel driver's bus set-up reports failures through the program's Error_Handler; drawing
// never reaches the bus, and this keeps the program entry out of the benchmark.
extern "C" void Error_Handler(void) { std::abort(); }

namespace {

enum State { Stopped, PlayingHighlighted, EverythingWhite };

PlayerTypeDef make_player(State s) {
  PlayerTypeDef p;
  std::memset(&p, 0, sizeof p);
  p.speed = 1.0f;
  p.currenttime = 0.37f;
  if (s != Stopped) {
    p.play = 1;
    p.pressed_start = 1;
    p.speed = 1.5f;
  }
  if (s == EverythingWhite) {
    p.loop = 1;
    p.pressed_forward = 1;
    p.pressed_backward = 1;
  }
  return p;
}

void BM_CreateFrame(benchmark::State& state) {
  Example_GFX_IconInit();
  const State which = static_cast<State>(state.range(0));
  PlayerTypeDef player = make_player(which);
  menu_white_theme = which == EverythingWhite ? 1 : 0;
  for (auto _ : state) {
    Example_GFX_CreateFrame(&player);
    benchmark::DoNotOptimize(oled_buf);
    benchmark::ClobberMemory();
  }
  state.SetLabel(which == Stopped              ? "stopped"
                 : which == PlayingHighlighted ? "playing, play held, x1.5"
                                               : "all highlights, loop, white theme");
}
BENCHMARK(BM_CreateFrame)->Arg(Stopped)->Arg(PlayingHighlighted)->Arg(EverythingWhite);

}  // namespace
