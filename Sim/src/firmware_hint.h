// What to do about a firmware image that would not load: the command that makes or picks the
// right one.
#pragma once

#include <filesystem>
#include <string>

namespace pelkin::sim {

// For `engine` ("native" or "emu") and the image it could not load: a missing default image
// (`built_here`: the one built with this program) names the command that builds it, a chip image given to the native engine or a PC image given to the
// emulator names the option that runs it. Empty when there is nothing better to say.
std::string firmware_hint(const std::string& engine, const std::filesystem::path& image,
                          bool built_here);

}  // namespace pelkin::sim
