// The firmware linked into the program, run by the native runner on its own stack.
#include "session/linked_engine.h"

#include "native_runner.h"

namespace pelkin::session {
namespace {

class Linked {
 public:
  explicit Linked(const LinkedFirmware& f) : f_(f) {}
  native::FirmwareHooks hooks() const { return f_.hooks; }
  int (*entry() const)() { return f_.entry; }
  std::span<const uint8_t> object(const char* name) const {
    return f_.object != nullptr ? f_.object(name) : std::span<const uint8_t>();
  }

 private:
  LinkedFirmware f_;
};

}  // namespace

std::unique_ptr<Engine> make_linked_engine(const vb::BoardConfig& config,
                                           const LinkedFirmware& firmware) {
  return std::make_unique<NativeRunnerEngine<Linked>>(config, firmware);
}

}  // namespace pelkin::session
