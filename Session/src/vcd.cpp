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
// The other wires' identifiers: from '%' on ('#' starts a time stamp, '$' a keyword).
constexpr char kFirstSignalId = '%';
constexpr size_t kMaxSignals = 40;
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
  if (options.signals.size() > kMaxSignals) {
    throw VcdError("a trace holds at most " + std::to_string(kMaxSignals) + " more wires");
  }
  // No date line: equal runs must give equal files.
  std::string header = "$version pelkin-sim I2C trace $end\n$timescale " + std::to_string(ts) +
                       " ns $end\n$scope module i2c $end\n$var wire 1 ! scl $end\n"
                       "$var wire 1 \" sda $end\n$upscope $end\n";
  if (!options.signals.empty()) {
    header += "$scope module board $end\n";
    for (size_t i = 0; i < options.signals.size(); ++i) {
      header += "$var wire 1 " + std::string(1, static_cast<char>(kFirstSignalId + i)) + " " +
                options.signals[i] + " $end\n";
    }
    header += "$upscope $end\n";
  }
  header += "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n";
  for (size_t i = 0; i < options.signals.size(); ++i) header += "x" + std::string(1, static_cast<char>(kFirstSignalId + i)) + "\n";
  header += "$end\n";
  write(header.data(), header.size());
}

I2cVcdWriter::~I2cVcdWriter() = default;

void I2cVcdWriter::check_open() const {
  if (!file_) throw VcdError("trace '" + path_.string() + "' is already finished");
}

void I2cVcdWriter::edge(uint64_t time_ns, bool scl, bool sda) {
  if (scl != scl_) pending_.push_back({time_ns, kSclId, scl});
  if (sda != sda_) pending_.push_back({time_ns, kSdaId, sda});
  scl_ = scl;
  sda_ = sda;
}

void I2cVcdWriter::signal(uint64_t time_ns, size_t index, bool level) {
  check_open();
  if (index >= options_.signals.size()) throw VcdError("no trace wire " + std::to_string(index));
  pending_.push_back({time_ns, static_cast<char>(kFirstSignalId + index), level});
}

void I2cVcdWriter::emit_before(uint64_t time_ns) {
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Change& a, const Change& b) { return a.time_ns < b.time_ns; });
  const uint64_t ts = options_.timescale_ns;
  // A trace holds three or four edges per bit on the bus: they are written as text put together
  // here, not through printf's format parser.
  std::string text;
  size_t n = 0;
  for (; n < pending_.size() && pending_[n].time_ns < time_ns; ++n) {
    const Change& c = pending_[n];
    uint64_t stamp = (c.time_ns + ts / 2) / ts;
    if (stamp < last_stamp_) stamp = last_stamp_;
    if (stamp != last_stamp_) {
      char buf[24];
      text += '#';
      text.append(buf, std::to_chars(buf, buf + sizeof buf, stamp).ptr);
      text += '\n';
      last_stamp_ = stamp;
    }
    text += c.level ? '1' : '0';
    text += c.id;
    text += '\n';
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  if (!text.empty()) write(text.data(), text.size());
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
  streamed();
}

void I2cVcdWriter::set_wires(uint64_t time_ns, bool scl, bool sda) {
  check_open();
  const uint64_t t = time_ns > cursor_ns_ ? time_ns : cursor_ns_;
  edge(t, scl, sda);
  cursor_ns_ = t;
  streamed();
}

void I2cVcdWriter::streamed() {
  // With the bus's wires alone nothing can come before what was drawn: out at once. With more
  // wires the edges wait for flush_before, which their writer calls often.
  if (options_.signals.empty()) emit_before(~uint64_t{0});
}

void I2cVcdWriter::finish(uint64_t end_ns) {
  check_open();
  emit_before(~uint64_t{0});
  const uint64_t ts = options_.timescale_ns;
  const uint64_t end = end_ns > cursor_ns_ ? end_ns : cursor_ns_;
  uint64_t stamp = (end + ts / 2) / ts;
  if (stamp <= last_stamp_) stamp = last_stamp_ + 1;
  put("#%llu\n", static_cast<unsigned long long>(stamp));
  std::FILE* f = file_.release();
  if (std::fclose(f) != 0) failed(errno);
}

void I2cVcdWriter::flush() { flush_before(~uint64_t{0}); }

void I2cVcdWriter::flush_before(uint64_t time_ns) {
  check_open();
  emit_before(time_ns);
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
