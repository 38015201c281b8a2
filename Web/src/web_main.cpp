// The page's side of the WebAssembly module: the firmware linked in, run by the native runner
// on a virtual board through a session, driven as the desktop's interactive front ends drive it,
// by the front-end kit: its run configuration, held buttons, key map, pace and message line. The
// page talks to it through the plain C functions below and in web_script.cpp (exported by
// name); each run is an opaque handle. Functions that move virtual time switch to the firmware's
// stack and back, so they return nothing: the page asks for the results with the others.
//
// The firmware's variables start zeroed once per module instance, so an instance holds at most
// one run; the page makes a new instance for every reset and for every script.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kit/controls.h"
#include "kit/interactive.h"
#include "kit/message_line.h"
#include "kit/run_config.h"
#include "kit/status.h"
#include "linked_firmware.h"
#include "web_run.h"

using pelkin::web::Run;
using namespace pelkin::session;

namespace {
// Animation frames further apart than this are few; an unpaced run takes at most this much of one.
constexpr double kFewFramesMs = 48;
constexpr double kMostBudgetMs = 125;
}  // namespace

extern "C" {

// A live run on a fresh board with the given faults, at real-time pace; `fast_forward` 0 runs
// every round of the firmware's idle loops (--no-fast-forward).
Run* pk_web_open(int no_panel, int cold_panel, int bounce_ms, double seed, int fast_forward) {
  // The page's switches as the desktop's options, made into a board by the kit, as there.
  pelkin::kit::RunOptions options;
  options.no_panel = no_panel != 0;
  options.cold_panel = cold_panel != 0;
  options.bounce_ms = static_cast<uint32_t>(bounce_ms < 0 ? 0 : bounce_ms);
  options.seed = std::to_string(static_cast<uint64_t>(seed < 0 ? 0 : seed));
  options.no_fast_forward = fast_forward == 0;
  const pelkin::kit::RunConfig config = pelkin::kit::check_run(options);
  auto run = std::make_unique<Run>();
  run->session = std::make_unique<Session>(
      pelkin::web::open_linked_firmware(config.board, config.engine_options.fast_forward), SessionOptions{});
  run->live = std::make_unique<pelkin::kit::Interactive>(*run->session, config.rate);
  // As in the window: a click or key tap holds its button at least this long, so a press that
  // starts and ends within one display frame still reaches the firmware and its 70 ms filter.
  run->live->set_min_hold(config.min_hold);
  return run.release();
}

// Live runs: virtual time up to where the pace says, now. Unpaced ("max"), the run goes on for
// the desktop's budget per display frame, or, in a browser that gives few animation frames
// (`interval_ms` apart: four a second when it is busy or the page hidden), for half of their
// interval. A fixed pace that the page cannot hold would take the whole lag since the previous
// frame in each frame, and so ever longer frames, with the display standing still: a frame
// that ran past the budget counts as a stall, and the pace takes up afresh from where the run
// stands. So no fixed pace holds the page longer per frame than max does, and max stays the
// fastest.
void pk_web_advance(Run* run, double interval_ms) {
  const auto desktop = std::chrono::milliseconds(pelkin::kit::kFrameBudget);
  auto budget = desktop;
  if (interval_ms > kFewFramesMs) {
    budget = std::max(desktop, std::chrono::milliseconds(static_cast<long>(std::min(interval_ms / 2, kMostBudgetMs))));
  }
  const auto start = std::chrono::steady_clock::now();
  run->live->advance_within(budget);
  const pelkin::kit::Pacer& pacer = run->live->pacer();
  if (pacer.rate() != 0 && !pacer.paused() && std::chrono::steady_clock::now() - start > budget) {
    run->live->resync();
  }
}

// A key command (pelkin::kit::Command) that moves the run: pause, next frame, pace.
void pk_web_command(Run* run, int command) {
  run->live->command(static_cast<pelkin::kit::Command>(command));
}

// Holds or lets go of a button: source 0 a key, 1 a pointer (mouse, finger), 2 the page's API.
void pk_web_hold(Run* run, int button, int source, int down) {
  if (button < 0 || button >= kButtonCount) return;
  const auto b = static_cast<Button>(button);
  switch (source) {
    case 0: run->live->hold_by_key(b, down != 0); break;
    case 1: run->live->hold_by_pointer(b, down != 0); break;
    default:
      if (run->live->latched(b) != (down != 0)) run->live->toggle_latch(b);
      break;
  }
}

// The key map of the desktop front ends: the button of a character key (-1 for none) and the
// command of one (pelkin::kit::Command, 0 for none).
// The board's button table, for the page's buttons and its API: the count, and each button's
// name (as scripts write it) and label.
int pk_web_button_count() { return vb::kButtonCount; }
const char* pk_web_button_name(int i) {
  return i >= 0 && i < vb::kButtonCount ? vb::kButtonTable[static_cast<size_t>(i)].name : "";
}
const char* pk_web_button_label(int i) {
  return i >= 0 && i < vb::kButtonCount ? vb::kButtonTable[static_cast<size_t>(i)].label : "";
}

int pk_web_button_for_key(int key) {
  const auto b = pelkin::kit::button_for_key(static_cast<char>(key));
  return b ? static_cast<int>(*b) : -1;
}
int pk_web_command_for_key(int key) {
  return static_cast<int>(pelkin::kit::command_for_key(static_cast<char>(key)));
}

// What the panel shows: 512 bytes in the panel's layout (pages of 128 columns, bit 0 on top).
const uint8_t* pk_web_panel(Run* run) {
  run->panel = run->session ? run->session->panel() : vb::PanelImage{};
  return run->panel.data();
}

double pk_web_now_ms(Run* run) { return run->session ? vb::to_ms(run->session->now()) : 0.0; }

// The state of the run as JSON: time, frames, the player, the pace, the buttons held, and the
// status line of the desktop front ends.
const char* pk_web_state(Run* run) {
  if (!run->session) return "{}";
  Session& s = *run->session;
  const auto p = s.engine().player();
  std::string status = pelkin::kit::status_line(s);
  std::string pace;
  std::string note;
  if (run->live) {
    pace = run->live->pacer().describe();
    note = pelkin::kit::message_line(*run->live);
  }
  std::string buttons;
  for (int i = 0; i < kButtonCount; ++i) {
    buttons += (i ? "," : "");
    // As the person holds them (a press takes effect on the board at the next whole millisecond).
    const auto b = static_cast<Button>(i);
    buttons += (run->live ? run->live->down(b) : s.button_down(b)) ? "true" : "false";
  }
  const auto quoted = pelkin::web::json_string;
  char head[256];
  std::snprintf(head, sizeof head,
                "{\"timeMs\":%.3f,\"frames\":%llu,\"player\":%s,\"playing\":%s,\"loop\":%s,"
                "\"white\":%s,\"position\":%.6f,\"speed\":%.3f,\"paused\":%s,\"rate\":%g,"
                "\"skippedMs\":%.3f,",
                vb::to_ms(s.now()), static_cast<unsigned long long>(s.frames_received()),
                p ? "true" : "false", p && p->play ? "true" : "false",
                p && p->loop ? "true" : "false", p && p->white_theme ? "true" : "false",
                p ? static_cast<double>(p->position) : 0.0, p ? static_cast<double>(p->speed) : 0.0,
                run->live && run->live->pacer().paused() ? "true" : "false",
                run->live ? run->live->pacer().rate() : 0.0, vb::to_ms(s.engine().skipped_time()));
  run->text = head;
  run->text += "\"buttons\":[" + buttons + "],\"status\":" + quoted(status) +
               ",\"pace\":" + quoted(pace) + ",\"note\":" + quoted(note) +
               ",\"engine\":" + quoted(s.engine().state_note()) + "}";
  return run->text.c_str();
}

}  // extern "C"
