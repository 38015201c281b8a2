#include "native/engine.h"

namespace pelkin::native {

std::vector<MemoryRange> without(const std::vector<MemoryRange>& ranges, MemoryRange hole) {
  const auto* h0 = static_cast<const unsigned char*>(hole.begin);
  const auto* h1 = h0 + hole.size;
  std::vector<MemoryRange> out;
  for (const MemoryRange& r : ranges) {
    const auto* r0 = static_cast<const unsigned char*>(r.begin);
    const auto* r1 = r0 + r.size;
    if (h1 <= r0 || h0 >= r1) {
      out.push_back(r);
      continue;
    }
    if (r0 < h0) out.push_back({r0, static_cast<size_t>(h0 - r0)});
    if (h1 < r1) out.push_back({h1, static_cast<size_t>(r1 - h1)});
  }
  return out;
}

bool covers(const std::vector<MemoryRange>& ranges, MemoryRange object) {
  const auto o0 = reinterpret_cast<uintptr_t>(object.begin);
  for (const MemoryRange& r : ranges) {
    const auto r0 = reinterpret_cast<uintptr_t>(r.begin);
    if (o0 >= r0 && o0 - r0 <= r.size && object.size <= r.size - (o0 - r0)) return true;
  }
  return false;
}

}  // namespace pelkin::native
