// The terminal front end: the panel in half blocks (quarter blocks in a terminal narrower than
// the panel), the buttons, a status line, a message line and the keys.
// A terminal reports key presses but no releases, so a letter taps its button (down for
// kTapHold) and the upper-case letter latches it down until pressed again.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kit/status.h"
#include "exit_status.h"
#include "frontends.h"
#include "kit/interactive.h"
#include "panel_text.h"
#include "stop_signals.h"
#include "terminal.h"

namespace pelkin::sim {
namespace {

using namespace pelkin::kit;

constexpr auto kRedrawInterval = std::chrono::milliseconds(33);

// A terminal may take a long screen in several writes.
void write_all(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error(std::string("cannot write to the terminal: ") +
                               (n < 0 ? std::strerror(errno) : "nothing written"));
    }
    done += static_cast<size_t>(n);
  }
}

// The first `cells` characters of a UTF-8 string.
std::string clip_cells(const std::string& s, int cells) {
  size_t i = 0;
  int n = 0;
  while (i < s.size() && n < cells) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    ++n;
  }
  return s.substr(0, i);
}

std::string colour_code(PanelColour c) {
  switch (c) {
    case PanelColour::Blue: return "\x1b[38;5;39m";
    case PanelColour::Yellow: return "\x1b[38;5;220m";
    case PanelColour::White: break;
  }
  return "";
}

class TerminalFrontEnd {
 public:
  TerminalFrontEnd(Session& session, const FrontEndOptions& options)
      : inter_(session, options.rate), options_(options) {
    inter_.set_recorder(options.recorder);
    inter_.screenshot = [this](const std::filesystem::path& p) {
      const vb::PanelImage img = inter_.session().panel();
      write_panel_png(p, img, kit::picture_style(options_.colour, options_.screenshot_scale));
    };
  }

  int run() {
    const StopSignals signals;
    TerminalGuard guard;
    auto last_draw = std::chrono::steady_clock::time_point{};
    while (!quit_ && StopSignals::received() == 0) {
      read_keys();
      if (quit_) break;
      inter_.advance_within(kFrameBudget);
      const auto now = std::chrono::steady_clock::now();
      if (TerminalGuard::take_resumed()) {
        inter_.resync();
        last_draw = {};
      }
      if (now - last_draw >= kRedrawInterval || inter_.session().finished()) {
        draw();
        last_draw = now;
      }
      if (inter_.session().finished()) break;
    }
    inter_.session().close();
    const int sig = StopSignals::received();
    return sig != 0 ? stopped_by(sig) : exit_status(inter_.session());
  }

 private:
  void read_keys() {
    // While a debugger holds the firmware the wait goes to the debugger instead, a frame's
    // time of it; keys typed meanwhile are taken after it.
    const bool held = inter_.session().held();
    if (held) inter_.session().serve_debugger(kHeldFrame);
    struct pollfd pfd {STDIN_FILENO, POLLIN, 0};
    if (::poll(&pfd, 1, held ? 0 : 10) <= 0 || (pfd.revents & POLLIN) == 0) return;
    char buf[64];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0) quit_ = true;  // the terminal went away
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buf[i];
      if (c == 27) {
        // Arrow keys arrive as ESC [ C / ESC [ D; a lone ESC quits.
        if (i + 2 < n && buf[i + 1] == '[') {
          if (buf[i + 2] == 'C') inter_.tap(Button::Forward);
          if (buf[i + 2] == 'D') inter_.tap(Button::Backward);
          i += 2;
          continue;
        }
        quit_ = true;
        return;
      }
      if (auto b = button_for_key(c)) {
        if (c >= 'A' && c <= 'Z') {
          inter_.toggle_latch(*b);
        } else {
          inter_.tap(*b);
        }
        continue;
      }
      const Command cmd = command_for_key(c);
      if (cmd == Command::Help) {
        help_ = !help_;
      } else if (!inter_.command(cmd)) {
        quit_ = true;
        return;
      }
    }
  }

  void line(std::string& out, const std::string& text) {
    out += text;
    out += "\x1b[K\r\n";
  }

  // The key help in lines of at most `cols` cells, broken between its items.
  static std::vector<std::string> help_lines(std::string_view help, int cols) {
    std::vector<std::string> lines;
    std::string current;
    size_t from = 0;
    while (from < help.size()) {
      const size_t gap = help.find("  ", from);
      const std::string item(help.substr(from, gap == std::string_view::npos ? std::string_view::npos : gap - from));
      from = gap == std::string_view::npos ? help.size() : gap + 2;
      const std::string joined = current.empty() ? item : current + "  " + item;
      if (!current.empty() && static_cast<int>(joined.size()) > cols) {
        lines.push_back(current);
        current = item;
      } else {
        current = joined;
      }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
  }

  void draw() {
    int cols = 0;
    int rows = 0;
    TerminalGuard::size(cols, rows);
    // Below the half-width view and the four lines under it nothing fits: say what would.
    constexpr int kMinCols = kPanelQuarterColumns;
    constexpr int kMinRows = kPanelTextLines + 4;
    if (cols < kMinCols || rows < kMinRows) {
      write_all("\x1b[H\x1b[J" + clip_cells("terminal too small (needs " + std::to_string(kMinCols) +
                                            " x " + std::to_string(kMinRows) + ")",
                                        std::max(cols, 1)));
      return;
    }
    // The full view wants 128 columns (130 with its frame); a narrower terminal gets the
    // half-width view in quarter blocks. The help takes the lines it needs at this width, and
    // the frame is drawn where two more lines fit.
    const bool full = cols >= vb::kPanelWidth;
    const int view_cells = full ? vb::kPanelWidth : kPanelQuarterColumns;
    std::vector<std::string> help =
        help_ ? help_lines(kTerminalHelp, cols) : std::vector<std::string>{"h: keys"};
    const int below = 3;  // buttons, status, message
    const int room_for_help = rows - kPanelTextLines - below;
    if (static_cast<int>(help.size()) > room_for_help) help.resize(static_cast<size_t>(room_for_help));
    const bool border = cols >= view_cells + 2 &&
                        rows >= kPanelTextLines + 2 + below + static_cast<int>(help.size());
    const int panel_cells = view_cells;
    const std::string colour = colour_code(options_.colour);
    const vb::PanelImage img = inter_.session().panel();

    std::string out = "\x1b[H";
    std::string rule;
    for (int i = 0; i < panel_cells; ++i) rule += "\u2500";
    if (border) line(out, "\u250c" + rule + "\u2510");
    for (int l = 0; l < kPanelTextLines; ++l) {
      const std::string cells = full ? panel_text_line(img, l) : panel_quarter_line(img, l);
      std::string text = colour + clip_cells(cells, panel_cells) + (colour.empty() ? "" : "\x1b[0m");
      line(out, border ? "\u2502" + text + "\u2502" : text);
    }
    if (border) line(out, "\u2514" + rule + "\u2518");

    std::string buttons = " ";
    for (int i = 0; i < kButtonCount; ++i) {
      const auto b = static_cast<Button>(i);
      const std::string name(button_name(b));
      if (inter_.latched(b)) {
        buttons += "\x1b[7;4m " + name + " \x1b[0m ";
      } else if (inter_.down(b)) {
        buttons += "\x1b[7m " + name + " \x1b[0m ";
      } else {
        buttons += " " + name + "  ";
      }
    }
    line(out, buttons);
    line(out, clip_cells(kit::status_line(inter_.session()) + "  " + inter_.pacer().describe(), cols));
    // Messages on a line of their own: what the last key did, what the switch filter did.
    std::string message = inter_.note();
    const std::string filter = inter_.filter_message();
    if (!filter.empty()) message += (message.empty() ? "" : "  ") + filter;
    line(out, clip_cells(message, cols));
    for (size_t i = 0; i < help.size(); ++i) {
      out += clip_cells(help[i], cols);
      out += i + 1 < help.size() ? "\x1b[K\r\n" : "\x1b[K\x1b[J";
    }
    if (help.empty()) out += "\x1b[J";
    write_all(out);
  }

  Interactive inter_;
  FrontEndOptions options_;
  bool quit_ = false;
  bool help_ = true;
};

}  // namespace

int run_terminal(Session& session, const FrontEndOptions& options) {
  TerminalFrontEnd ui(session, options);
  return ui.run();
}

}  // namespace pelkin::sim
