// The file of pelkin-sim's JUnit report: opened before the run, so that a path that cannot be
// written fails at once, and written when the run is over.
#pragma once

#include <filesystem>
#include <string>

namespace pelkin::sim {

class ReportFile {
 public:
  // Creates (or empties) the file at `path`. When that file is standard output's (--junit
  // /dev/stdout, or the file standard output is redirected to), what the program prints to
  // standard output goes to standard error from now on, so that the report holds nothing but
  // itself. Throws std::runtime_error naming the file and the system's reason.
  explicit ReportFile(const std::string& path);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Where pictures of failed frame expectations go: beside a regular report file, else (a pipe,
  // a terminal, a device, standard output) the current folder.
  const std::filesystem::path& pictures_dir() const { return pictures_dir_; }

  // Writes `text` as the whole report and closes the file. Throws std::runtime_error naming the
  // file and the system's reason at the first write that fails.
  void write(const std::string& text);

 private:
  std::string path_;
  int fd_ = -1;
  std::filesystem::path pictures_dir_;
};

}  // namespace pelkin::sim
