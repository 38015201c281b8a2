// pelkin-fuzz as a program: it finds a difference planted in the firmware built for the PC (a
// 60 ms switch filter against the chip image's 70), shrinks it to a scenario of a few lines that
// pelkin-sim runs, and finds the same whatever the number of jobs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace pelkin::fuzz {
namespace {

namespace fs = std::filesystem;
using sim::test::run_program;

fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::current_path() / "fuzz_program" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> scenarios(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read(e.path());
  return files;
}

// The lines of a scenario that press and release buttons.
std::vector<std::string> timeline_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find(" expect ") != std::string::npos || line.ends_with(" end")) continue;
    lines.push_back(line);
  }
  return lines;
}

// The board options a scenario's header names, as arguments.
std::vector<std::string> board_options(const std::string& text) {
  const std::string key = "# board options:";
  const size_t at = text.find(key);
  std::istringstream in(text.substr(at + key.size(), text.find('\n', at) - at - key.size()));
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kCount = "2";  // every failure is shrunk, and both engines run slowly here
#else
constexpr const char* kCount = "6";
#endif

// Seed 14's first timelines agree on the firmware as built (checked below), so what the
// campaign finds with the 60 ms filter is the planted difference.
std::vector<std::string> campaign(const fs::path& out, const std::string& jobs,
                                  const std::string& firmware) {
  return {"--seed", "14", "--count", kCount, "--jobs", jobs, "--no-bounce", "--no-faults",
          "--shrink-runs", "150", "--firmware", firmware, "--out", out.string()};
}

TEST(FuzzProgram, FindsAndShrinksAPlantedDifference) {
  const fs::path shipped = fresh_dir("shipped");
  const auto r0 = run_program(PELKIN_FUZZ_EXE, campaign(shipped, "2", PELKIN_FW_IMAGE), shipped);
  ASSERT_EQ(r0.exit_code, 0) << r0.out << r0.err;
  EXPECT_TRUE(scenarios(shipped).empty());

  const fs::path out = fresh_dir("planted");
  const auto r = run_program(PELKIN_FUZZ_EXE, campaign(out, "2", PELKIN_FW_FILTER60), out.parent_path());
  ASSERT_EQ(r.exit_code, 4) << r.out << r.err;
  EXPECT_NE(r.out.find(std::string(kCount) + " timelines, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 0 property failures"), std::string::npos) << r.out;
  const auto files = scenarios(out);
  ASSERT_FALSE(files.empty()) << r.err;
  for (const auto& [name, text] : files) {
    EXPECT_TRUE(name.starts_with("disagreement-")) << name;
    const auto lines = timeline_lines(text);
    EXPECT_GE(lines.size(), 1u) << name << ":\n" << text;
    EXPECT_LE(lines.size(), 6u) << name << " is not shrunk to a few lines:\n" << text;
    // The file is a scenario that pelkin-sim runs: the two engines part on it, and its
    // expectations hold the chip image's state.
    std::vector<std::string> both = {"--ui", "headless", "--engine", "both", "--firmware",
                                     PELKIN_FW_FILTER60, "--script", name};
    std::vector<std::string> emu = {"--ui", "headless", "--engine", "emu", "--script", name};
    for (const std::string& w : board_options(text)) {
      both.push_back(w);
      emu.push_back(w);
    }
    const auto sim_both = run_program(PELKIN_SIM_EXE, both, out);
    EXPECT_EQ(sim_both.exit_code, 4) << name << ":\n" << text << sim_both.out << sim_both.err;
    const auto sim_emu = run_program(PELKIN_SIM_EXE, emu, out);
    EXPECT_EQ(sim_emu.exit_code, 0) << name << ":\n" << text << sim_emu.out << sim_emu.err;
    // On the firmware with the planted filter, they fail.
    std::vector<std::string> native = {"--ui", "headless", "--engine", "native", "--firmware",
                                       PELKIN_FW_FILTER60, "--script", name};
    const auto sim_native = run_program(PELKIN_SIM_EXE, native, out);
    EXPECT_EQ(sim_native.exit_code, 3) << name << ":\n" << text << sim_native.out << sim_native.err;
  }
  // The same campaign in one job finds the same, file for file (a property of the drawing, not
  // of memory: the plain build checks it).
  if (std::string_view(kCount) != "6") return;
  const fs::path alone = fresh_dir("planted_one_job");
  const auto r1 = run_program(PELKIN_FUZZ_EXE, campaign(alone, "1", PELKIN_FW_FILTER60),
                               alone.parent_path());
  EXPECT_EQ(r1.exit_code, 4) << r1.err;
  EXPECT_EQ(scenarios(alone), files);
}

TEST(FuzzProgram, BadInput) {
  const fs::path out = fresh_dir("bad");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--count", "1", "--chip-image", "/nonexistent/pelkin.elf"}, "/nonexistent/pelkin.elf"},
      {{"--count", "1", "--time", "10s"}, "--count"},
      {{"--time", "soon"}, "--time"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--out", out.string()});
    const auto r = run_program(PELKIN_FUZZ_EXE, args, out);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace pelkin::fuzz
