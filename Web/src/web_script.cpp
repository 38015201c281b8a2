// The page's scripted runs: a script in the simulator's format on a fresh board of its own,
// run to its end in slices of virtual time, every frame, snapshot and bus event kept.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "linked_firmware.h"
#include "web_run.h"

using pelkin::web::Run;
using namespace pelkin::session;

extern "C" {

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

}  // extern "C"
