// The signals that ask a program to stop (SIGINT, SIGTERM, SIGHUP), taken while a front end
// runs. A signal is only noted: the front end leaves its loop at its next look, finishes its
// outputs (the trace, the list of frames) and ends with 128 + N, as the shell reports a program
// that signal N ended. Signals the program was started with ignored (nohup, a shell's
// trap '' ...) stay ignored.
#pragma once

namespace pelkin::sim {

class StopSignals {
 public:
  // Takes the three signals, and forgets any noted before.
  StopSignals();
  // Gives them back their earlier actions.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signal received so far, or 0.
  static int received();
};

// The exit status of a run that stop signal `sig` ended.
inline int stopped_by(int sig) { return 128 + sig; }

}  // namespace pelkin::sim
