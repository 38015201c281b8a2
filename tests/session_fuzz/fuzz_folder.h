// The folder a fuzz target's scripts live in: made once per process and removed at its end, with
// a text frame (f.txt) and a PNG frame (f.png) for `expect frame` lines to name.
#pragma once

#include <filesystem>

namespace pelkin::fuzz {

const std::filesystem::path& fuzz_folder();

}  // namespace pelkin::fuzz
