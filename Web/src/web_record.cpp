// Recording in the page: the person's presses and checkpoints as a script, with the pictures
// of its checkpoints as text frame files (32 lines of 128 '#' and '.') that `expect frame`
// reads, for the page to download.
#include <string>

#include "session/expect.h"
#include "web_run.h"

using pelkin::web::Run;

extern "C" {

// Starts recording the live run from now (anew), or (on 0) stops; what was recorded stays
// readable until the next start.
void pk_web_record(Run* run, int on) {
  if (!run->live) return;
  if (on == 0) {
    run->live->set_recorder(nullptr);
    return;
  }
  run->recorded_files.clear();
  run->recorder = std::make_unique<pelkin::kit::Recorder>(
      "recorded in the page", [run](const vb::PanelImage& frame, int n) {
        std::string name = "recording-" + std::to_string(n) + ".txt";
        run->recorded_files.emplace_back(name, pelkin::session::frame_text(frame));
        return name;
      });
  run->live->set_recorder(run->recorder.get());
}

// The recording as a script, ended at the run's present time; empty before any.
const char* pk_web_record_script(Run* run) {
  run->text = run->recorder && run->session ? run->recorder->script(run->session->now()) : std::string();
  return run->text.c_str();
}

int pk_web_record_file_count(Run* run) { return static_cast<int>(run->recorded_files.size()); }
const char* pk_web_record_file_name(Run* run, int i) {
  return i >= 0 && i < pk_web_record_file_count(run) ? run->recorded_files[static_cast<size_t>(i)].first.c_str() : "";
}
const char* pk_web_record_file_text(Run* run, int i) {
  return i >= 0 && i < pk_web_record_file_count(run) ? run->recorded_files[static_cast<size_t>(i)].second.c_str() : "";
}

}  // extern "C"
