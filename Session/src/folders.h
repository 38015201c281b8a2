// Checks on the folders a run writes into, made before anything runs so that a bad path fails
// at once rather than after minutes of running.
#pragma once

#include <filesystem>
#include <string>

namespace pelkin::session {

// Throws std::runtime_error ("`what`: folder 'x' does not exist", "`what`: cannot write into
// 'x': ...") unless `folder` (the current folder when empty) is a folder this process can
// write into.
void require_writable_folder(const std::filesystem::path& folder, const std::string& what);

}  // namespace pelkin::session
