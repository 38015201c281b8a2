// The golden writer: the frames of failing or missing `expect frame` files, written as the run
// finds them.
#include "session/session.h"
#include "session/sinks.h"

namespace pelkin::session {

void GoldenWriter::action(const Session& session, const ScriptAction& a, const vb::PanelImage& panel) {
  if (a.kind != ScriptAction::Kind::Expect) return;
  const auto* e = std::get_if<FrameExpect>(&script_.check(a).expect);
  if (e == nullptr) return;
  File& file = files_[e->path];
  // The file as this line sees it: as written earlier in the run, or as the script read it.
  FrameExpect now = *e;
  if (file.image) now.image = std::make_shared<const vb::PanelImage>(*file.image);
  ExpectInput in{panel, std::nullopt, session.frames_received()};
  in.draw_rows = false;
  const bool holds = check_expectation(now, in).passed;
  file.lines.emplace_back(a.line, e);
  if (holds) {
    if (file.image && !check_expectation(*e, in).passed) settled_.push_back(a.line);
    return;
  }
  settled_.push_back(a.line);
  const vb::PanelImage base = now.image ? *now.image : panel;
  const vb::PanelImage image = with_compared_pixels(*e, base, panel);
  write_frame_file(e->path, image);
  int undone = 0;
  for (const auto& [line, earlier] : file.lines) {
    if (line != a.line && with_compared_pixels(*earlier, base, image) != base) undone = line;
  }
  written_.push_back({a.line, e->path, undone});
  file.image = image;
}

}  // namespace pelkin::session
