// The page's side of the WebAssembly module: the firmware linked in, run by the native runner
// on a virtual board through a session, with the desktop front ends' pacing, held buttons and
// key map. The page talks to it through the plain C functions below (exported by name); each
// run is an opaque handle. Functions that move virtual time switch to the firmware's stack and
// back, so they return nothing: the page asks for the results with the others.
//
// The firmware's variables start zeroed once per module instance, so an instance holds at most
// one run; the page makes a new instance for every reset and for every script.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/interactive.h"
#include "kit/run_config.h"
#include "linked_firmware.h"
#include "session/session.h"

namespace pelkin::web {
namespace {

using namespace pelkin::session;

struct Frame {
  double time_ms = 0;
  vb::PanelImage image{};
};

// `t` as a JSON string: quotes and backslashes escaped, line breaks kept, other control
// characters left out.
std::string json_string(const std::string& t) {
  std::string out = "\"";
  for (char c : t) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) out += c;
  }
  return out + "\"";
}

}  // namespace

// One run: live (paced to the wall clock, buttons held by the person) or scripted (run to its
// end in slices, every frame kept).
struct Run {
  std::unique_ptr<Session> session;
  std::unique_ptr<kit::Interactive> live;
  std::vector<Frame> frames;     // scripted runs: every frame received
  std::vector<Frame> snapshots;  // scripted runs: the snapshot lines, in order
  vb::PanelImage panel{};
  std::string text;
  std::string error;
  // Scripted runs: the bus events so far, and their hash (FNV-1a, 64 bits).
  uint64_t bus_events = 0;
  uint64_t bus_hash = 14695981039346656037ull;

  void add_bus_event(const vb::BusEvent& e) {
    const auto mix = [this](uint64_t v) {
      for (int i = 0; i < 8; ++i, v >>= 8) bus_hash = (bus_hash ^ (v & 0xFF)) * 1099511628211ull;
    };
    mix(e.begin);
    mix(e.end);
    mix((static_cast<uint64_t>(e.kind) << 16) | (uint64_t{e.value} << 8) | (e.ack ? 1 : 0));
    ++bus_events;
  }
};

}  // namespace pelkin::web

using pelkin::web::Run;
using namespace pelkin::session;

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

// A scripted run on a fresh board; the script (`length` bytes of UTF-8, NULs and all) is
// checked here, with the limits and messages of pelkin-sim. Always returns a run: one that
// failed has its reason in pk_web_error and cannot be run. `fast_forward` as for pk_web_open.
Run* pk_web_open_script(const char* text, int length, int fast_forward) {
  auto run = std::make_unique<Run>();
  try {
    SessionOptions options;
    const size_t bytes = length < 0 ? 0 : static_cast<size_t>(length);
    check_script_size(bytes, "the script");
    options.script = parse_script(std::string_view(text, bytes), "script");
    options.end_ms = options.script->length_ms();
    vb::BoardConfig config;
    config.log_diagnostics = false;
    run->session = std::make_unique<Session>(pelkin::web::open_linked_firmware(config, fast_forward != 0),
                                             std::move(options));
    Run* r = run.get();
    r->session->set_snapshot_handler([r](const std::string&) {
      r->snapshots.push_back({vb::to_ms(r->session->now()), r->session->panel()});
    });
    r->session->board().on_frame([r](const vb::PanelFrame& f) {
      r->frames.push_back({vb::to_ms(f.time), f.image});
    });
    r->session->board().on_bus_event([r](const vb::BusEvent& e) { r->add_bus_event(e); });
  } catch (const std::exception& e) {
    run->session.reset();
    run->error = e.what();
  }
  return run.release();
}

void pk_web_close(Run* run) { delete run; }

const char* pk_web_error(Run* run) { return run->error.c_str(); }

// Whether a script of `bytes` bytes is within pelkin-sim's limit; the page opens a longer one
// without its text, for the message.
int pk_web_script_fits(double bytes) { return bytes <= static_cast<double>(kMaxScriptBytes); }

// Scripted runs: virtual time on by at most `virtual_ms` (at least 1 ms), never past the end, so
// that the page can share its time with the display between slices.
void pk_web_run_script_for(Run* run, double virtual_ms) {
  if (!run->session || !run->session->end()) return;
  Session& s = *run->session;
  const auto step = static_cast<vb::Ticks>(std::max(1.0, virtual_ms) * vb::kTicksPerMs);
  s.advance_to(std::min(*s.end(), s.now() + step));
}

// 1 once the scripted run has reached its end (or cannot run).
int pk_web_script_done(Run* run) {
  if (!run->session || !run->session->end()) return 1;
  return run->session->now() >= *run->session->end() ? 1 : 0;
}

double pk_web_end_ms(Run* run) {
  return run->session && run->session->end() ? vb::to_ms(*run->session->end()) : 0.0;
}

// Every expectation of the script, in script order, as a JSON array of {line, text, timeMs,
// passed, message}: those the run has not reached yet count as failed, saying so.
const char* pk_web_expectations(Run* run) {
  run->text = "[";
  if (run->session) {
    for (const ExpectResult& r : run->session->expect_results()) {
      if (run->text.size() > 1) run->text += ",";
      run->text += "{\"line\":" + std::to_string(r.line) + ",\"text\":" + pelkin::web::json_string(r.text) +
                   ",\"timeMs\":" + std::to_string(r.time_ms) +
                   ",\"passed\":" + (r.passed ? "true" : "false") +
                   ",\"message\":" + pelkin::web::json_string(r.message) + "}";
    }
  }
  run->text += "]";
  return run->text.c_str();
}

// Scripted runs: the bus trace so far, for comparing two runs, as JSON {events, hash}: its
// events and a hash of them all (times, kinds, bytes, acknowledgements).
const char* pk_web_bus_digest(Run* run) {
  char text[96];
  std::snprintf(text, sizeof text, "{\"events\":%llu,\"hash\":\"%016llx\"}",
                static_cast<unsigned long long>(run->bus_events),
                static_cast<unsigned long long>(run->bus_hash));
  run->text = text;
  return run->text.c_str();
}

int pk_web_frame_count(Run* run) { return static_cast<int>(run->frames.size()); }
double pk_web_frame_time(Run* run, int i) { return run->frames.at(static_cast<size_t>(i)).time_ms; }
const uint8_t* pk_web_frame_image(Run* run, int i) {
  return run->frames.at(static_cast<size_t>(i)).image.data();
}
int pk_web_snapshot_count(Run* run) { return static_cast<int>(run->snapshots.size()); }
double pk_web_snapshot_time(Run* run, int i) {
  return run->snapshots.at(static_cast<size_t>(i)).time_ms;
}
const uint8_t* pk_web_snapshot_image(Run* run, int i) {
  return run->snapshots.at(static_cast<size_t>(i)).image.data();
}

// Live runs: virtual time up to where the pace says, now.
void pk_web_advance(Run* run) { run->live->advance_within(pelkin::kit::kFrameBudget); }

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
  std::string status = s.status_line();
  std::string pace;
  std::string note;
  if (run->live) {
    pace = run->live->pacer().describe();
    // The desktop's message line: what the last command did, and what the switch filter did
    // with the latest press.
    note = run->live->note();
    const std::string filter = run->live->filter_message();
    if (!filter.empty()) note += (note.empty() ? "" : "  ") + filter;
  }
  std::string buttons;
  for (int i = 0; i < kButtonCount; ++i) {
    buttons += (i ? "," : "");
    buttons += s.button_down(static_cast<Button>(i)) ? "true" : "false";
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
