// Compares the player screens' speed text with the C library's bounded print for every one of
// the 2^32 float bit patterns: Example_Format_Speed(buf, f) against
// snprintf(buf, 5, "x%.1f", (double)f). Too long for the test suite (about an hour on one core);
// run by hand. Usage: speed_text_check [threads]  (default 2). Exit status 0 when all agree.
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "speed_text.h"

int main(int argc, char** argv) {
  const unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 2u;
  if (threads == 0 || threads > 64) {
    std::fprintf(stderr, "usage: %s [threads 1..64]\n", argv[0]);
    return 2;
  }
  std::atomic<uint64_t> mismatches{0};
  std::mutex report;
  auto check = [&](unsigned part) {
    // Bit patterns in blocks of 2^24, shared out round robin.
    for (uint64_t block = part; block < 256; block += threads) {
      for (uint64_t low = 0; low < (uint64_t{1} << 24); ++low) {
        const uint32_t bits = static_cast<uint32_t>((block << 24) | low);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        char expected[EXAMPLE_SPEED_TEXT_SIZE], ours[EXAMPLE_SPEED_TEXT_SIZE];
        std::snprintf(expected, sizeof expected, "x%.1f", static_cast<double>(f));
        Example_Format_Speed(ours, f);
        if (std::strcmp(expected, ours) != 0 && mismatches.fetch_add(1) < 20) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("0x%08" PRIx32 " (%.9g): snprintf \"%s\", ours \"%s\"\n", bits,
                      static_cast<double>(f), expected, ours);
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(check, t);
  for (std::thread& t : pool) t.join();
  std::printf("%" PRIu64 " of 4294967296 bit patterns differ\n", mismatches.load());
  return mismatches.load() == 0 ? 0 : 1;
}
