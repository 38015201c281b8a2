// Signal handlers can only reach static storage, so the saved terminal state lives here, set
// while a guard exists.
#include "terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pelkin::sim {
namespace {

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

struct termios g_saved;
volatile std::sig_atomic_t g_active = 0;

// Every signal but the stop signals whose default action ends the program: crashes, Ctrl-\ (SIGQUIT), a
// closed pipe, timers and the user signals. The terminal is put back, then the signal takes
// its normal course.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGQUIT,
                                 SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2, SIGVTALRM,
                                 SIGPROF, SIGXCPU, SIGXFSZ,   SIGSYS,  SIGTRAP};
constexpr size_t kFatalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
struct sigaction g_old_fatal[kFatalCount];
struct sigaction g_old_tstp;

// Takes `sig` with `handler`, keeping its old action in `old`; a signal the program was told to
// ignore (nohup, a shell's trap '' ...) stays ignored.
void take_signal(int sig, void (*handler)(int), struct sigaction* old) {
  sigaction(sig, nullptr, old);
  if (old->sa_handler == SIG_IGN) return;
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = handler;
  sigaction(sig, &sa, nullptr);
}

// Only async-signal-safe calls: tcsetattr and write.
void restore_terminal() {
  if (!g_active) return;
  g_active = 0;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  ssize_t ignored = ::write(STDOUT_FILENO, kLeave, sizeof kLeave - 1);
  (void)ignored;
}

struct termios g_raw;
volatile std::sig_atomic_t g_resumed = 0;

extern "C" void on_fatal_signal(int sig) {
  restore_terminal();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Ctrl-Z: give the shell its terminal back, stop, and take the terminal again once continued.
// The stop happens inside raise(): the signal is unblocked for it while its action is the
// default one. (A process that nobody can continue is not stopped; it just goes on.)
extern "C" void on_suspend(int) {
  const int saved_errno = errno;
  restore_terminal();
  struct sigaction dfl {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  struct sigaction mine {};
  sigaction(SIGTSTP, &dfl, &mine);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  std::raise(SIGTSTP);
  // Continued.
  sigprocmask(SIG_BLOCK, &tstp, nullptr);  // as it was in this handler
  sigaction(SIGTSTP, &mine, nullptr);
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_raw);
  ssize_t ignored = ::write(STDOUT_FILENO, kEnter, sizeof kEnter - 1);
  (void)ignored;
  g_active = 1;
  g_resumed = 1;
  errno = saved_errno;
}

}  // namespace

TerminalGuard::TerminalGuard() {
  if (!::isatty(STDIN_FILENO)) throw std::runtime_error("standard input is not a terminal");
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) {
    throw std::runtime_error(std::string("cannot read the terminal settings: ") + std::strerror(errno));
  }
  for (size_t i = 0; i < kFatalCount; ++i) {
    take_signal(kFatalSignals[i], on_fatal_signal, &g_old_fatal[i]);
  }
  take_signal(SIGTSTP, on_suspend, &g_old_tstp);

  struct termios raw = g_saved;
  // No echo, no line buffering; signals stay on so Ctrl-C stops the front end as SIGINT.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_raw = raw;
  g_active = 1;
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  ssize_t ignored = ::write(STDOUT_FILENO, kEnter, sizeof kEnter - 1);
  (void)ignored;
}

TerminalGuard::~TerminalGuard() {
  restore_terminal();
  for (size_t i = 0; i < kFatalCount; ++i) sigaction(kFatalSignals[i], &g_old_fatal[i], nullptr);
  sigaction(SIGTSTP, &g_old_tstp, nullptr);
}

bool TerminalGuard::take_resumed() {
  const bool r = g_resumed != 0;
  g_resumed = 0;
  return r;
}

void TerminalGuard::size(int& columns, int& lines) {
  struct winsize ws {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    columns = ws.ws_col;
    lines = ws.ws_row;
  } else {
    columns = 80;
    lines = 24;
  }
}

}  // namespace pelkin::sim
