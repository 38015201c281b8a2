// Opening an engine: on the desktop only, where both engines are built (the page links its
// firmware into itself and opens that).
#include "kit/run_config.h"
#include "session/emu_module.h"

namespace pelkin::kit {

std::unique_ptr<session::Engine> open_engine(const RunConfig& c, const std::string& kind,
                                             const std::string& image) {
  std::unique_ptr<session::Engine> engine =
      kind == "native" ? session::make_native_engine(c.board, image, c.engine_options)
                       : session::open_emu_engine(c.board, image, c.engine_options);
  if (c.nack_at) engine->board().nack_at_byte(*c.nack_at, c.nack_every);
  if (c.bus_busy) engine->board().lock_busy_flag();
  return engine;
}

}  // namespace pelkin::kit
