// VCD writing. Each bit slot of one SCL period is drawn as: SCL low from the slot's start, SDA
// set a quarter period in, SCL high at half a period, SCL low again at the slot's end, so SDA
// only ever changes while SCL is low, except in START and STOP conditions. SCL is drawn low
// only by bytes: a START or STOP alone moves SDA only, as a master doing it by hand would.
#include "session/vcd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstring>
#include <string>

namespace pelkin::session {
namespace {
constexpr char kSclId = '!';
constexpr char kSdaId = '"';
}  // namespace

I2cVcdWriter::I2cVcdWriter(const std::filesystem::path& path, const VcdOptions& options)
    : path_(path), options_(options) {
  const uint32_t ts = options.timescale_ns;
  if (ts != 1 && ts != 10 && ts != 100) {
    throw VcdError("bad trace time unit " + std::to_string(ts) + " ns (1, 10 or 100)");
  }
  if (options.scl_period_ns < 4ull * ts) {
    throw VcdError("bus clock period " + std::to_string(options.scl_period_ns) +
                   " ns is too short for a time unit of " + std::to_string(ts) + " ns");
  }
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) {
    throw VcdError("cannot write '" + path.string() + "': " + std::strerror(errno));
  }
  // No date line: equal runs must give equal files.
  put(
               "$version pelkin-sim I2C trace $end\n"
               "$timescale %u ns $end\n"
               "$scope module i2c $end\n"
               "$var wire 1 %c scl $end\n"
               "$var wire 1 %c sda $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n$dumpvars\n1%c\n1%c\n$end\n",
               static_cast<unsigned>(ts), kSclId, kSdaId, kSclId, kSdaId);
}

I2cVcdWriter::~I2cVcdWriter() = default;

void I2cVcdWriter::check_open() const {
  if (!file_) throw VcdError("trace '" + path_.string() + "' is already finished");
}

void I2cVcdWriter::edge(uint64_t time_ns, bool scl, bool sda) {
  if (scl == scl_ && sda == sda_) return;
  const uint64_t ts = options_.timescale_ns;
  uint64_t stamp = (time_ns + ts / 2) / ts;
  if (stamp < last_stamp_) stamp = last_stamp_;
  // A trace holds three or four edges per bit on the bus: they are written as text put
  // together here, not through printf's format parser.
  char text[48];  // "#" and 20 digits, then two value changes, each with its newline
  char* end = text;
  if (stamp != last_stamp_) {
    *end++ = '#';
    end = std::to_chars(end, text + sizeof text, stamp).ptr;
    *end++ = '\n';
  }
  last_stamp_ = stamp;
  const auto change = [&end](bool level, char id) {
    *end++ = level ? '1' : '0';
    *end++ = id;
    *end++ = '\n';
  };
  if (scl != scl_) change(scl, kSclId);
  if (sda != sda_) change(sda, kSdaId);
  write(text, static_cast<size_t>(end - text));
  scl_ = scl;
  sda_ = sda;
}

void I2cVcdWriter::add(const I2cEvent& e) {
  check_open();
  uint64_t p = options_.scl_period_ns;
  uint64_t q = p / 4;
  uint64_t t = e.time_ns > cursor_ns_ ? e.time_ns : cursor_ns_;
  switch (e.kind) {
    case I2cEvent::Kind::Start:
      if (!scl_) {
        // Repeated START: release SDA while SCL is low, then raise SCL.
        edge(t, false, true);
        edge(t + q, true, true);
        t += q;
      } else if (!sda_) {
        // START right after START: SDA must rise (while SCL is high) before it can fall again.
        edge(t + q, true, true);
        t += q;
      }
      // START: SDA falls while SCL is high. SCL stays high until the first byte pulls it low,
      // so a START followed at once by a STOP draws no clock pulse.
      edge(t + q, true, false);
      cursor_ns_ = t + 2 * q;
      break;
    case I2cEvent::Kind::Byte: {
      if (e.duration_ns != 0) {
        // The byte's own clock, kept coarse enough for the file's time unit.
        p = std::max<uint64_t>(e.duration_ns / 9, 4ull * options_.timescale_ns);
        q = p / 4;
      }
      for (int bit = 0; bit < 9; ++bit) {
        const bool level = bit < 8 ? ((e.value >> (7 - bit)) & 1u) != 0 : !e.acked;
        const uint64_t slot = t + static_cast<uint64_t>(bit) * p;
        edge(slot, false, sda_);
        edge(slot + q, false, level);
        edge(slot + 2 * q, true, level);
      }
      edge(t + 9 * p, false, sda_);
      cursor_ns_ = t + 9 * p;
      break;
    }
    case I2cEvent::Kind::Stop:
      if (scl_ && sda_) break;  // the bus is idle: nothing to stop
      if (!scl_) {
        edge(t + q, false, false);
        edge(t + 2 * q, true, false);
      }
      edge(t + 3 * q, true, true);  // STOP: SDA rises while SCL is high
      cursor_ns_ = t + 3 * q;
      break;
  }
}

void I2cVcdWriter::set_wires(uint64_t time_ns, bool scl, bool sda) {
  check_open();
  const uint64_t t = time_ns > cursor_ns_ ? time_ns : cursor_ns_;
  edge(t, scl, sda);
  cursor_ns_ = t;
}

void I2cVcdWriter::finish(uint64_t end_ns) {
  check_open();
  const uint64_t ts = options_.timescale_ns;
  const uint64_t end = end_ns > cursor_ns_ ? end_ns : cursor_ns_;
  uint64_t stamp = (end + ts / 2) / ts;
  if (stamp <= last_stamp_) stamp = last_stamp_ + 1;
  put("#%llu\n", static_cast<unsigned long long>(stamp));
  std::FILE* f = file_.release();
  if (std::fclose(f) != 0) failed(errno);
}

void I2cVcdWriter::flush() {
  check_open();
  if (std::fflush(file_.get()) != 0) failed(errno);
}

void I2cVcdWriter::put(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int n = std::vfprintf(file_.get(), format, args);
  const int error = errno;  // read at once: nothing else may touch it first
  va_end(args);
  if (n < 0) failed(error);
}

void I2cVcdWriter::write(const char* text, size_t size) {
  if (std::fwrite(text, 1, size, file_.get()) != size) failed(errno);
}

void I2cVcdWriter::failed(int error) {
  file_.reset();  // closed without a further word: the first failure is the one to tell
  throw VcdError("cannot write '" + path_.string() + "': " + std::strerror(error));
}

}  // namespace pelkin::session
