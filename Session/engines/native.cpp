// The firmware compiled for the PC as a shared image, run by the native runner on its own stack.
#include "native/firmware_image.h"
#include "native_runner.h"

namespace pelkin::session {
namespace {

// A private copy of the image, entered at its `main`.
class ImageFirmware {
 public:
  explicit ImageFirmware(const std::filesystem::path& path) : image_(path) {}
  native::FirmwareHooks hooks() const { return image_.hooks(); }
  int (*entry() const)() { return image_.function<int()>("main"); }
  std::span<const uint8_t> object(const char* name) const { return image_.object(name); }

 private:
  native::FirmwareImage image_;
};

}  // namespace

std::unique_ptr<Engine> make_native_engine(const vb::BoardConfig& config,
                                           const std::filesystem::path& image) {
  return std::make_unique<NativeRunnerEngine<ImageFirmware>>(config, image);
}

}  // namespace pelkin::session
