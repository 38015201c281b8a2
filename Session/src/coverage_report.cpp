// The coverage report: at the end of the run, what the engine recorded of the firmware's code
// (the emulator: the chip image's lines and functions), as an lcov file.
#include <memory>

#include "session/session.h"
#include "session/sinks.h"

namespace pelkin::session {
namespace {

class CoverageReport : public Sink {
 public:
  CoverageReport(std::filesystem::path path, std::filesystem::path sources)
      : path_(std::move(path)), sources_(std::move(sources)) {}
  void finish(const Session& s) override { s.engine().write_coverage(path_, sources_); }

 private:
  std::filesystem::path path_;
  std::filesystem::path sources_;
};

}  // namespace

std::unique_ptr<Sink> make_coverage_report(const std::filesystem::path& path,
                                           const std::filesystem::path& sources) {
  return std::make_unique<CoverageReport>(path, sources);
}

}  // namespace pelkin::session
