// The terminal in raw mode for the terminal front end, and its guaranteed restoration.
//
// The guard switches echo and line buffering off, hides the cursor and uses the alternate
// screen. It puts everything back when it goes out of scope (also when the program is asked to
// stop: SIGINT, SIGTERM and SIGHUP are only noted, see stop_signals.h, so the front end leaves
// its loop and the guard's destructor runs), on every other signal that ends a program
// (crashes, Ctrl-\ that sends SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1 ...: restored from the
// handler, then the signal takes its normal course), and while the program is stopped with
// Ctrl-Z (taken again when it continues). Signals the program was started with ignored stay
// ignored.
#pragma once

#include <termios.h>

#include <csignal>

namespace pelkin::sim {

class TerminalGuard {
 public:
  // Throws std::runtime_error when standard input is not a terminal.
  TerminalGuard();
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // Whether the program came back from a stop (Ctrl-Z, then fg) since the last call: the screen
  // must then be drawn afresh.
  static bool take_resumed();

  // Columns and lines of the terminal (80 x 24 when it does not say).
  static void size(int& columns, int& lines);
};

}  // namespace pelkin::sim
