// What the page's C functions share: one run behind an opaque handle, live (paced to the wall
// clock, buttons held by the person) or scripted (run to its end in slices, every frame kept),
// and the JSON the page reads its results in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/interactive.h"
#include "kit/recorder.h"
#include "session/session.h"

namespace pelkin::web {

struct Frame {
  double time_ms = 0;
  vb::PanelImage image{};
};

// One run, the page's handle.
struct Run {
  std::unique_ptr<session::Session> session;
  std::unique_ptr<kit::Interactive> live;
  std::vector<Frame> frames;     // scripted runs: every frame received
  std::vector<Frame> snapshots;  // scripted runs: the snapshot lines, in order
  vb::PanelImage panel{};
  std::string text;
  std::string error;
  // Live runs: what the person does, written down as a script while recording; the pictures of
  // its checkpoints as text frame files (name, text), which the page downloads beside it.
  std::unique_ptr<kit::Recorder> recorder;
  std::vector<std::pair<std::string, std::string>> recorded_files;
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

// `t` as a JSON string: quotes and backslashes escaped, line breaks kept, other control
// characters left out.
inline std::string json_string(const std::string& t) {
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

}  // namespace pelkin::web
