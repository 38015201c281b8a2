// The SDL2 functions the window front end calls, taken from the system's libSDL2-2.0.so.0 when a
// window is first opened rather than when the program starts.
//
// Linked the usual way, SDL2 brings some fifty libraries with it (X11, Wayland, PulseAudio,
// ALSA, D-Bus and theirs), about 10 ms at every start of pelkin-sim, also for the headless and
// terminal runs that never open a window. The dynamic loader keeps a library once per process;
// so does this table, which never changes once filled.
#pragma once

#include <SDL2/SDL.h>

namespace pelkin::sim {

// Each function under its SDL name without the "SDL_".
struct SdlLibrary {
  decltype(&::SDL_InitSubSystem) InitSubSystem;
  decltype(&::SDL_QuitSubSystem) QuitSubSystem;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
  decltype(&::SDL_SetHint) SetHint;
  decltype(&::SDL_CreateWindow) CreateWindow;
  decltype(&::SDL_SetWindowMinimumSize) SetWindowMinimumSize;
  decltype(&::SDL_DestroyWindow) DestroyWindow;
  decltype(&::SDL_GetWindowSize) GetWindowSize;
  decltype(&::SDL_CreateRenderer) CreateRenderer;
  decltype(&::SDL_DestroyRenderer) DestroyRenderer;
  decltype(&::SDL_GetRendererOutputSize) GetRendererOutputSize;
  decltype(&::SDL_SetRenderDrawColor) SetRenderDrawColor;
  decltype(&::SDL_RenderClear) RenderClear;
  decltype(&::SDL_RenderFillRect) RenderFillRect;
  decltype(&::SDL_RenderFillRects) RenderFillRects;
  decltype(&::SDL_RenderReadPixels) RenderReadPixels;
  decltype(&::SDL_RenderPresent) RenderPresent;
  decltype(&::SDL_PollEvent) PollEvent;
};

// The library, opened on the first call. Throws std::runtime_error, with the loader's reason,
// when it cannot be opened, lacks one of the functions, or is not SDL 2.
const SdlLibrary& sdl();

}  // namespace pelkin::sim
