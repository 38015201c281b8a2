#include "sdl_library.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <type_traits>

namespace pelkin::sim {
namespace {

// The name SDL 2 goes by, whatever its minor version.
constexpr const char* kSoname = "libSDL2-2.0.so.0";

std::string loader_error() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown reason";
}

SdlLibrary open_library() {
  // Never unloaded: the video and audio libraries that SDL opens in turn may leave handlers
  // behind that run at exit. Functions are bound as they are first called.
  void* handle = dlopen(kSoname, RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    throw std::runtime_error(std::string("cannot open SDL2: ") + loader_error());
  }
  const auto find = [handle](auto& fn, const char* name) {
    void* sym = dlsym(handle, name);
    if (sym == nullptr) {
      throw std::runtime_error(std::string(kSoname) + " has no " + name + ": " + loader_error());
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  decltype(&::SDL_GetVersion) version = nullptr;
  find(version, "SDL_GetVersion");
  SDL_version v{};
  version(&v);
  if (v.major != SDL_MAJOR_VERSION) {
    throw std::runtime_error(std::string(kSoname) + " is SDL " + std::to_string(v.major) + "." +
                             std::to_string(v.minor) + "; the window needs SDL " +
                             std::to_string(SDL_MAJOR_VERSION));
  }
  SdlLibrary lib{};
  find(lib.InitSubSystem, "SDL_InitSubSystem");
  find(lib.QuitSubSystem, "SDL_QuitSubSystem");
  find(lib.GetError, "SDL_GetError");
  find(lib.GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
  find(lib.SetHint, "SDL_SetHint");
  find(lib.CreateWindow, "SDL_CreateWindow");
  find(lib.SetWindowMinimumSize, "SDL_SetWindowMinimumSize");
  find(lib.DestroyWindow, "SDL_DestroyWindow");
  find(lib.GetWindowSize, "SDL_GetWindowSize");
  find(lib.CreateRenderer, "SDL_CreateRenderer");
  find(lib.DestroyRenderer, "SDL_DestroyRenderer");
  find(lib.GetRendererOutputSize, "SDL_GetRendererOutputSize");
  find(lib.SetRenderDrawColor, "SDL_SetRenderDrawColor");
  find(lib.RenderClear, "SDL_RenderClear");
  find(lib.RenderFillRect, "SDL_RenderFillRect");
  find(lib.RenderFillRects, "SDL_RenderFillRects");
  find(lib.RenderReadPixels, "SDL_RenderReadPixels");
  find(lib.RenderPresent, "SDL_RenderPresent");
  find(lib.PollEvent, "SDL_PollEvent");
  return lib;
}

}  // namespace

const SdlLibrary& sdl() {
  // Filled once, by the first caller; a failed attempt is tried again by the next one.
  static const SdlLibrary lib = open_library();
  return lib;
}

}  // namespace pelkin::sim
