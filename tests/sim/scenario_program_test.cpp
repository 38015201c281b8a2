// Scenario scripts run by pelkin-sim as a program: the README's example, a failing copy of it,
// the JUnit report read back by libxml2, and the animated GIF read back by giflib.
#include <gif_lib.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "frame_text.h"
#include "run_program.h"
#include "session/panel_png.h"
#include "text_search.h"

namespace pelkin::sim::test {
namespace {

namespace fs = std::filesystem;
using namespace pelkin::session;

const std::string kSim = PELKIN_SIM_EXE;
const fs::path kExample = fs::path(PELKIN_SOURCE_DIR) / "Sim" / "examples" / "scenario.txt";

std::string describe(const ProgramResult& r) {
  return "exit " + std::to_string(r.exit_code) + ", signal " + std::to_string(r.signal) +
         "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

// The number of the line of `text` that holds `needle`, 0 for none.
int line_of(const std::string& text, const std::string& needle) {
  const size_t at = text.find(needle);
  if (at == std::string::npos) return 0;
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

// The example with the line that holds `from` changed to `to`; returns that line's number.
int write_changed_example(const fs::path& to_file, const std::string& from, const std::string& to) {
  std::string text = read_file(kExample);
  const int line = line_of(text, from);
  if (line == 0) return 0;
  text.replace(text.find(from), from.size(), to);
  write_file(to_file, text);
  return line;
}

// The README shows the example file as it is, so what a reader copies is what the tests run.
TEST(ScenarioProgram, ReadmeShowsTheExampleFileAsItIs) {
  const std::string readme = read_file(fs::path(PELKIN_SOURCE_DIR) / "README.md");
  EXPECT_NE(readme.find("```\n" + read_file(kExample) + "```\n"), std::string::npos)
      << "README.md no longer shows Sim/examples/scenario.txt as it is";
}

// One wrong expectation: the run goes on to the end, names the line, what was expected and
// what was found, and exits with 3; the report says the same.
TEST(ScenarioProgram, AWrongExpectationFailsNamingItsLineWithExitCode3) {
  const fs::path dir = fresh_dir("scenario_wrong");
  const int line = write_changed_example(dir / "wrong.txt", "expect player speed == 1.5",
                                         "expect player speed == 2");
  ASSERT_GT(line, 0);
  for (const char* engine : {"native", "emu"}) {
    SCOPED_TRACE(engine);
    const ProgramResult r = run_program(
        kSim, {"--ui", "headless", "--engine", engine, "--script", "wrong.txt"}, dir);
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    EXPECT_NE(r.err.find("pelkin-sim: wrong.txt:" + std::to_string(line) +
                         ": expected player speed == 2, found 1.5\n"),
              std::string::npos)
        << describe(r);
    // Only that line fails, and the run reached its end (the status line comes at the end).
    EXPECT_EQ(r.err.find("pelkin-sim: "), r.err.rfind("pelkin-sim: ")) << describe(r);
    EXPECT_NE(r.out.find("t 2.400 s"), std::string::npos) << describe(r);
    EXPECT_NE(r.out.find("expectations: 6 passed, 1 failed\n"), std::string::npos) << describe(r);
  }
}

// Expectations the run never reaches (it ends sooner) are failures too.
TEST(ScenarioProgram, ExpectationsAfterTheEndOfTheRunFail) {
  const fs::path dir = fresh_dir("scenario_short");
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--script", kExample.string(), "--for", "1s"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  const int line = line_of(read_file(kExample), "2100 expect");
  EXPECT_NE(r.err.find(":" + std::to_string(line) + ": not checked: the run ended at 1000 ms, before 2100 ms"),
            std::string::npos)
      << describe(r);
}

// A failed frame expectation prints the differing rows and leaves three pictures beside the
// report: what was expected, what the panel showed, and the difference.
TEST(ScenarioProgram, AFailedFrameLeavesExpectedActualAndDifferencePictures) {
  const fs::path dir = fresh_dir("scenario_frame");
  fs::create_directories(dir / "out");
  PanelImage lit_corner{};
  lit_corner[0] = 0x01;  // (0, 0)
  write_panel_png(dir / "corner.png", lit_corner, PanelStyle{.scale = 3, .gap = 1});
  write_file(dir / "frame.txt", "200 expect frame corner.png\n200 end\n");
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--script", "frame.txt", "--junit", "out/report.xml"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_NE(r.err.find("frame.txt:1: expected the frame of 'corner.png', found "), std::string::npos)
      << describe(r);
  EXPECT_NE(r.err.find("difference ('+' lit only in what was found"), std::string::npos);
  EXPECT_EQ(read_panel_png(dir / "out" / "frame-line1-expected.png"), lit_corner);
  const PanelImage actual = read_panel_png(dir / "out" / "frame-line1-actual.png");
  EXPECT_NE(actual, lit_corner);
  EXPECT_TRUE(fs::exists(dir / "out" / "frame-line1-diff.png"));
}

struct XmlDocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

std::string attr(xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return s;
}

std::vector<xmlNode*> children(xmlNode* n, const char* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == name) {
      out.push_back(c);
    }
  }
  return out;
}


// The HTML report is one page that carries its pictures: the script's lines with their verdicts,
// for a failed frame check the expected, actual and difference pictures, and every frame; text
// from the script is escaped.
TEST(ScenarioProgram, HtmlReportShowsTheTimelineVerdictsPicturesAndFrames) {
  const fs::path dir = fresh_dir("scenario_html");
  PanelImage lit_corner{};
  lit_corner[0] = 0x01;
  write_panel_png(dir / "corner.png", lit_corner);
  write_file(dir / "run.txt",
             "100 tap play 80\n200 expect frame corner.png\n300 expect frames > 0\n"
             "300 expect text 0 0 \"<&>\"\n400 end\n");
  const ProgramResult r =
      run_program(kSim, {"--ui", "headless", "--script", "run.txt", "--html", "run.html"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  const std::string page = read_file(dir / "run.html");
  std::unique_ptr<xmlDoc, XmlDocFree> doc(htmlReadMemory(page.data(), static_cast<int>(page.size()), "run.html",
                                                         "utf-8", HTML_PARSE_NONET | HTML_PARSE_NOERROR));
  ASSERT_NE(doc, nullptr);
  EXPECT_NE(page.find("expectations: 1 passed, 2 failed"), std::string::npos);
  EXPECT_NE(page.find("&lt;&amp;&gt;"), std::string::npos) << "the text line, escaped";
  EXPECT_EQ(page.find("\"<&>\""), std::string::npos);
  for (const char* row : {"press play", "release play", "200 expect frame corner.png"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row;
  }
  for (const char* caption : {">expected<", ">actual<", ">difference"}) {
    EXPECT_NE(page.find(caption), std::string::npos) << caption;
  }
  // Every frame in the strip, and the three pictures of the failed frame check.
  const size_t at = r.out.find("frames ");
  ASSERT_NE(at, std::string::npos) << describe(r);
  const unsigned long frames = std::stoul(r.out.substr(at + 7));
  size_t pictures = 0;
  for (size_t i = page.find("data:image/png;base64,"); i != std::string::npos;
       i = page.find("data:image/png;base64,", i + 1)) {
    ++pictures;
  }
  EXPECT_GE(frames, 7u);
  EXPECT_EQ(pictures, frames + 3);
}

// The report parses as XML (libxml2, no recovery) and holds one test case per expect line,
// named by file, line and text, with the failures and their messages; quotes, ampersands and
// angle brackets in a line survive the trip.
TEST(ScenarioProgram, JunitReportIsValidXmlWithOneCasePerExpectLine) {
  const fs::path dir = fresh_dir("scenario_junit");
  const int wrong = write_changed_example(dir / "wrong.txt", "expect pixel 40 30 off",
                                          "expect pixel 40 30 on");
  ASSERT_GT(wrong, 0);
  std::string text = read_file(dir / "wrong.txt");
  text.insert(text.find("2400 end"), "2400 expect text 0 0 \"<a & \\\"b\\\">\"\n");
  write_file(dir / "wrong.txt", text);
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--script", "wrong.txt", "--junit", "report.xml"}, dir);
  ASSERT_EQ(r.exit_code, 3) << describe(r);

  const std::string xml = read_file(dir / "report.xml");
  std::unique_ptr<xmlDoc, XmlDocFree> doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  ASSERT_NE(doc, nullptr) << xml;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "testsuites");
  const std::vector<xmlNode*> suites = children(root, "testsuite");
  ASSERT_EQ(suites.size(), 1u);
  EXPECT_EQ(attr(suites[0], "name"), "wrong.txt");
  EXPECT_EQ(attr(suites[0], "tests"), "8");
  EXPECT_EQ(attr(suites[0], "failures"), "2");
  const std::vector<xmlNode*> cases = children(suites[0], "testcase");
  ASSERT_EQ(cases.size(), 8u);

  std::vector<std::string> failed;
  for (xmlNode* c : cases) {
    const std::vector<xmlNode*> f = children(c, "failure");
    if (f.empty()) continue;
    failed.push_back(attr(c, "name"));
    EXPECT_NE(attr(f[0], "message").find("expected "), std::string::npos);
  }
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0], "wrong.txt:" + std::to_string(wrong) + ": 2100 expect pixel 40 30 on");
  EXPECT_EQ(failed[1], "wrong.txt:" + std::to_string(line_of(text, "2400 expect text 0 0")) +
                           ": 2400 expect text 0 0 \"<a & \\\"b\\\">\"");
  for (xmlNode* c : cases) {
    EXPECT_TRUE(pelkin::test::matches(attr(c, "name"), R"(wrong\.txt:\d+: \d+ +expect .+)")) << attr(c, "name");
  }
}

// A report on standard output holds the report alone: the status and count lines go to standard
// error, and the pictures of a failed frame go into the current folder rather than beside a
// device. The same holds when the report names the file standard output is redirected to.
TEST(ScenarioProgram, AReportOnStandardOutputHoldsNothingElse) {
  const fs::path dir = fresh_dir("scenario_junit_stdout");
  write_panel_png(dir / "lit.png", [] { PanelImage f; f.fill(0xFF); return f; }());
  write_file(dir / "frame.txt", "200 expect frame lit.png\n200 expect frames > 0\n200 end\n");
  struct Case {
    const char* name;
    const char* shell;  // how the program is started
    const char* junit;
    const char* report;  // where the report is read from: empty for standard output
  };
  const Case cases[] = {
      {"/dev/stdout to a pipe", "exec \"$0\" \"$@\"", "/dev/stdout", ""},
      {"/dev/stdout to a file", "exec \"$0\" \"$@\" > out.xml", "/dev/stdout", "out.xml"},
      {"the file standard output goes to", "exec \"$0\" \"$@\" > out.xml", "out.xml", "out.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out.xml");
    fs::remove(dir / "frame-line1-expected.png");
    const ProgramResult r = run_program(
        "/bin/sh", {"-c", c.shell, kSim, "--ui", "headless", "--script", "frame.txt", "--junit", c.junit},
        dir);
    EXPECT_EQ(r.exit_code, 3) << describe(r);
    const std::string xml = *c.report == '\0' ? r.out : read_file(dir / c.report);
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << describe(r);
    std::unique_ptr<xmlDoc, XmlDocFree> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    EXPECT_NE(doc, nullptr) << xml;
    EXPECT_NE(r.err.find("\nt 0.200 s  frames "), std::string::npos) << describe(r);
    EXPECT_NE(r.err.find("\nexpectations: 1 passed, 1 failed\n"), std::string::npos) << describe(r);
    EXPECT_TRUE(fs::exists(dir / "frame-line1-expected.png"));
  }
}

// A script of many failing lines costs in proportion to its size: the first 100 failures come
// with their rows drawn and pictures written, the later ones with their verdict alone.
TEST(ScenarioProgram, ManyFailuresAreDrawnForTheFirstHundredOnly) {
  const fs::path dir = fresh_dir("scenario_many_failures");
  write_panel_png(dir / "lit.png", [] { PanelImage f; f.fill(0xFF); return f; }());
  std::string script;
  for (int i = 0; i < 102; ++i) script += "200 expect frame lit.png\n";
  write_file(dir / "many.txt", script + "200 end\n");
  const ProgramResult r = run_program(kSim, {"--ui", "headless", "--script", "many.txt"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_TRUE(fs::exists(dir / "many-line100-diff.png"));
  EXPECT_FALSE(fs::exists(dir / "many-line101-diff.png"));
  // The message of line N: from its "pelkin-sim: many.txt:N: " to the next message.
  auto message = [&](int n) {
    const std::string start = "pelkin-sim: many.txt:" + std::to_string(n) + ": ";
    const size_t at = r.err.find(start);
    if (at == std::string::npos) return std::string();
    return r.err.substr(at + start.size(), r.err.find("pelkin-sim: ", at + start.size()) - at - start.size());
  };
  const std::string drawn = message(100), verdict = message(101);
  EXPECT_EQ(drawn.rfind("expected the frame of 'lit.png', found ", 0), 0u) << drawn;
  EXPECT_NE(drawn.find(" different in rows 0 to 31\nexpected:\n"), std::string::npos) << drawn;
  EXPECT_EQ(verdict.rfind("expected the frame of 'lit.png', found ", 0), 0u) << verdict;
  EXPECT_NE(verdict.find(" different in rows 0 to 31 (rows drawn and pictures written for the first "
                         "100 failures only)\n"),
            std::string::npos)
      << verdict;
  EXPECT_EQ(std::count(verdict.begin(), verdict.end(), '\n'), 1) << verdict;
}

// A report that cannot be written names the file and the system's reason.
TEST(ScenarioProgram, AReportThatCannotBeWrittenSaysWhy) {
  const fs::path dir = fresh_dir("scenario_junit_full");
  write_file(dir / "pass.txt", "200 expect frames > 0\n200 end\n");
  const ProgramResult r = run_program(
      kSim, {"--ui", "headless", "--script", "pass.txt", "--junit", "/dev/full"}, dir);
  EXPECT_EQ(r.exit_code, 1) << describe(r);
  EXPECT_NE(r.err.find("pelkin-sim: cannot write '/dev/full': No space left on device\n"),
            std::string::npos)
      << describe(r);
}

// A script's name reaches the messages escaped: no byte of it acts on the terminal.
TEST(ScenarioProgram, AScriptsNameIsEscapedInMessages) {
  const fs::path dir = fresh_dir("scenario_odd_name");
  write_file(dir / "a\x1b[2Jb\xff.txt", "200 expect frames == 0\n200 end\n");
  const ProgramResult r =
      run_program(kSim, {"--ui", "headless", "--script", "a\x1b[2Jb\xff.txt"}, dir);
  EXPECT_EQ(r.exit_code, 3) << describe(r);
  EXPECT_NE(r.err.find("pelkin-sim: a\\x1b[2Jb\\xff.txt:1: expected frames == 0, found "),
            std::string::npos)
      << describe(r);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\xff'), std::string::npos);
}

struct GifClose {
  void operator()(GifFileType* g) const {
    int err = 0;
    DGifCloseFile(g, &err);
  }
};

// The GIF holds one image per frame the panel received, at --png-scale and in --colour, with
// delays that add up to the run's time from the first frame; its first image is the first frame.
TEST(ScenarioProgram, GifHasOneImagePerFrameAtThePanelsPace) {
  const fs::path dir = fresh_dir("scenario_gif");
  const ProgramResult r = run_program(kSim,
                                      {"--ui", "headless", "--script", kExample.string(), "--gif",
                                       "run.gif", "--png-scale", "3", "--colour", "yellow",
                                       "--frames", "frames"},
                                      dir);
  ASSERT_EQ(r.exit_code, 0) << describe(r);
  const auto m = pelkin::test::search(r.out, R"(frames (\d+))");
  ASSERT_TRUE(m) << r.out;
  const int frames = std::stoi((*m)[1]);

  int err = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpenFileName((dir / "run.gif").c_str(), &err));
  ASSERT_NE(gif, nullptr) << GifErrorString(err);
  ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, 128 * 3);
  EXPECT_EQ(gif->SHeight, 32 * 3);
  EXPECT_EQ(gif->ImageCount, frames);

  // Frame times from the frames index: the delays follow them to within a hundredth.
  std::vector<double> times;
  std::istringstream index(read_file(dir / "frames" / "frames.txt"));
  for (std::string line; std::getline(index, line);) {
    if (line.empty() || line[0] == '#') continue;
    times.push_back(std::stod(line.substr(line.find(' ') + 1)));
  }
  ASSERT_EQ(times.size(), static_cast<size_t>(frames));
  int total_cs = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock gcb{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif.get(), i, &gcb), GIF_OK);
    total_cs += gcb.DelayTime;
    if (i + 1 < frames) {
      EXPECT_NEAR(total_cs * 10.0, times[static_cast<size_t>(i) + 1] - times[0], 5.0) << i;
    }
  }
  EXPECT_NEAR(total_cs * 10.0, 2400.0 - times[0], 5.0);

  // The first image is the whole first frame, its lit dots in yellow.
  const SavedImage& first = gif->SavedImages[0];
  ASSERT_EQ(first.ImageDesc.Width, 128 * 3);
  ASSERT_EQ(first.ImageDesc.Height, 32 * 3);
  const ColorMapObject* map = gif->SColorMap;
  ASSERT_NE(map, nullptr);
  const PanelImage expected = read_panel_png(dir / "frames" / "frame-00000.png");
  int lit = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 128; ++x) {
      const GifByteType index = first.RasterBits[static_cast<size_t>(y * 3) * 128 * 3 + static_cast<size_t>(x * 3)];
      const GifColorType c = map->Colors[index];
      const bool on = c.Red == kOledYellow.r && c.Green == kOledYellow.g && c.Blue == kOledYellow.b;
      lit += on ? 1 : 0;
      ASSERT_EQ(on, pelkin::test::frame_pixel(expected.data(), x, y)) << x << ", " << y;
    }
  }
  EXPECT_GT(lit, 100);
}

}  // namespace
}  // namespace pelkin::sim::test
