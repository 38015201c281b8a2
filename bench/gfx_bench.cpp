// Speed of the graphics primitives on the PC. The chip's costs come from instruction counts in
// the emulator; these figures compare versions of the code on one machine.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "gfx_lib.h"

namespace {

std::array<uint8_t, GFX_BUFFER_SIZE> frame;

void BM_Clean(benchmark::State& state) {
  for (auto _ : state) {
    GFX_Clean_Buffer_Frame(frame.data(), GFX_BUFFER_SIZE);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Clean);

void BM_PixelsWholePanel(benchmark::State& state) {
  for (auto _ : state) {
    for (uint8_t y = 0; y < GFX_HEIGHT; ++y)
      for (uint8_t x = 0; x < GFX_WIDTH; ++x) GFX_Draw_Pixel(frame.data(), x, y, 1);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * GFX_WIDTH * GFX_HEIGHT);
}
BENCHMARK(BM_PixelsWholePanel);

void BM_InvertionArea(benchmark::State& state) {
  for (auto _ : state) {
    GFX_Invertion_Area(frame.data(), 57, 15, 12, 11);  // a pressed icon
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InvertionArea);

void BM_InvertionDisplay(benchmark::State& state) {
  for (auto _ : state) {
    GFX_Invertion_Display(frame.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InvertionDisplay);

void BM_LineRow(benchmark::State& state) {
  for (auto _ : state) {
    __GFX_Draw_Line(frame.data(), 0, 30, 127, 30, 1);  // the position bar at its longest
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LineRow);

void BM_Triangle(benchmark::State& state) {
  GFX_TriangleHandleTypeDef play = {58, 16, 58, 24, 66, 20, 1, 0};
  for (auto _ : state) {
    GFX_Draw_Triangle(frame.data(), &play);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Triangle);

void BM_ArcQuarterRadius2(benchmark::State& state) {
  for (auto _ : state) {
    __GFX_Draw_Arc(frame.data(), 18, 18, 2, 270, 360, 1);  // one corner of the loop icon
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 91);
}
BENCHMARK(BM_ArcQuarterRadius2);

void BM_ArcFilledHalf(benchmark::State& state) {
  GFX_ArcHandleTypeDef h = {64, 31, 30, 180, 360, 1, 1};
  for (auto _ : state) {
    GFX_Draw_Arc(frame.data(), &h);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ArcFilledHalf);

void BM_RectangleFilledPanel(benchmark::State& state) {
  for (auto _ : state) {
    __GFX_Draw_Rectangle_Filled(frame.data(), 0, 0, 128, 32, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RectangleFilledPanel);

void BM_Circle(benchmark::State& state) {
  for (auto _ : state) {
    __GFX_Draw_Circle(frame.data(), 64, 16, 15, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Circle);

void BM_CircleFilled(benchmark::State& state) {
  for (auto _ : state) {
    __GFX_Draw_Circle_Filled(frame.data(), 64, 16, 15, 1);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CircleFilled);

}  // namespace
