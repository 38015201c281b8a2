// --update-goldens in a session: the files of failing or missing `expect frame` lines written
// with what the panel showed, so that the same script then passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "session/engine.h"
#include "session/session.h"

namespace pelkin::sim {

using namespace pelkin::session;
namespace {

namespace fs = std::filesystem;

struct GoldenRun {
  std::vector<ExpectResult> results;
  std::vector<GoldenWriter::Written> written;
  std::vector<int> settled;
};

GoldenRun run_goldens(const Script& script, bool update) {
  SessionOptions o;
  o.script = script;
  o.end_ms = script.end_ms;
  o.expect_dir = fs::path(script.name).parent_path();
  Session s(make_native_engine(vb::BoardConfig{}, PELKIN_FW_IMAGE), o);
  GoldenWriter* writer = nullptr;
  if (update) {
    auto w = std::make_unique<GoldenWriter>(*s.script());
    writer = w.get();
    s.add_sink(std::move(w));
  }
  s.run_to_end();
  s.close();
  if (writer == nullptr) return {s.expect_results(), {}, {}};
  return {s.expect_results(), writer->written(), writer->settled()};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(SimGoldens, FailingAndMissingFramesAreWrittenSoTheScriptPasses) {
  const fs::path dir = fs::temp_directory_path() / ("pelkin_goldens_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path golden = PELKIN_GOLDEN_DIR;
  fs::copy_file(golden / "start.txt", dir / "stale.txt");
  fs::copy_file(golden / "start.txt", dir / "label.txt");
  fs::copy_file(golden / "playing.txt", dir / "kept.txt");
  const std::string text =
      "0    arm all\n"
      "+100 tap play 50\n"
      "+0   wait player playing == 1 within 100ms\n"
      "+1s  expect frame new.png\n"                              // 4: missing: written
      "+0   expect frame stale.txt\n"                            // 5: the start screen: rewritten
      "+0   expect frame stale.txt\n"                            // 6: holds as line 5 wrote it
      "+0   expect frame label.txt region 100 14 28 12\n"        // 7: x1.0 on both: kept as it is
      "+0   expect frame kept.txt region 0 0 40 14\n"            // 8: the title: kept
      "+0   tap speed 50\n"
      "+100 expect frame label.txt region 100 14 28 12\n"        // 10: x1.5 now: only the label
      "+0   expect frame missing.txt region 0 0 8 8\n"           // 11: missing: the whole frame
      "+10  end\n";
  const fs::path path = dir / "g.txt";
  std::ofstream(path) << text;
  const std::string label_before = slurp(dir / "label.txt");
  const std::string kept_before = slurp(dir / "kept.txt");

  const Script first = load_script(path, ScriptReading{.missing_frames = true});
  const GoldenRun updated = run_goldens(first, true);
  std::vector<std::tuple<int, std::string, int>> written;
  for (const GoldenWriter::Written& w : updated.written) {
    written.emplace_back(w.line, w.path.filename().string(), w.undoes_line);
  }
  // Line 10 writes x1.5 where line 7 found x1.0: line 7 will fail, and the write says so.
  const std::vector<std::tuple<int, std::string, int>> expected = {
      {4, "new.png", 0}, {5, "stale.txt", 0}, {10, "label.txt", 7}, {11, "missing.txt", 0}};
  EXPECT_EQ(written, expected);
  EXPECT_EQ(updated.settled, (std::vector<int>{4, 5, 6, 10, 11}));
  for (const ExpectResult& r : updated.results) {
    const bool settled = std::count(updated.settled.begin(), updated.settled.end(), r.line) > 0;
    EXPECT_EQ(r.passed, !settled) << r.line << ": " << r.message;
  }
  EXPECT_NE(updated.results.at(1).message.find("frame file '" + (dir / "new.png").string() + "' does not exist"),
            std::string::npos)
      << updated.results.at(1).message;
  EXPECT_EQ(slurp(dir / "kept.txt"), kept_before);
  // The label's file changed in its region only: the start screen elsewhere.
  const std::string label_after = slurp(dir / "label.txt");
  ASSERT_EQ(label_after.size(), label_before.size());
  for (size_t i = 0; i < label_after.size(); ++i) {
    const size_t x = i % 129, y = i / 129;
    if (label_after[i] != label_before[i]) {
      EXPECT_TRUE(x >= 100 && y >= 14 && y < 26) << "pixel (" << x << ", " << y << ") changed";
    }
  }
  EXPECT_NE(label_after, label_before);

  // Read again, everything holds, the new files included, but for the line undone.
  const GoldenRun again = run_goldens(load_script(path), false);
  for (const ExpectResult& r : again.results) EXPECT_EQ(r.passed, r.line != 7) << r.line << ": " << r.message;
  EXPECT_FALSE(fs::exists(dir / "new.png.part"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelkin::sim
