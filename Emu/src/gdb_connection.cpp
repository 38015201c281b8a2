/*
 * Speaks the gdb remote protocol over a non-blocking socket. read() takes at most one chunk per
 * call and passes each byte to feed(), a state machine (Idle, Payload, Sum1, Sum2) that queues
 * checked packets, Ctrl-C interrupts and too-long notices, which next() hands out in arrival
 * order. send() frames a payload as '$', payload, '#' and a checksum, and while acks are on keeps
 * the packet so that a '-' resends it. Once a read or write fails, broken_ stays set and both
 * read() and write_all() report failure.
 */
#include "gdb_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pelkin::emu::gdb {
namespace {

constexpr char kCtrlC = '\x03';

// Returns -1 for a non-hex character; every caller treats a negative value as a rejection.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sum of the bytes modulo 256: "OK" gives 0x4f + 0x4b = 0x9a.
uint8_t checksum(std::string_view s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<uint8_t>(c);
  return static_cast<uint8_t>(sum);
}

}  // namespace

// Non-blocking, so recv and send return EAGAIN instead of waiting; if F_GETFL fails, the
// descriptor stays as it was.
Connection::Connection(int fd) : fd_(fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

bool Connection::write_all(std::string_view s) {
  while (!s.empty() && !broken_) {
    const ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      // Waits up to kWriteTimeoutMs for room; a timeout (0) falls through to broken_.
      const int r = ::poll(&p, 1, kWriteTimeoutMs);
      if (r > 0 || (r < 0 && errno == EINTR)) continue;
    }
    broken_ = true;  // an error, or a peer that reads nothing
  }
  return !broken_;
}

bool Connection::read() {
  if (broken_) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (!feed(chunk[i])) return false;
      }
      // One chunk per call: the caller handles these items before more are taken, so a
      // client that floods the socket cannot make the list grow.
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // Nothing more to read yet, which is not an error.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    broken_ = true;  // end of file (the debugger closed or died) or an error
    return false;
  }
}

bool Connection::feed(char c) {
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        state_ = State::Payload;
        payload_.clear();
        too_long_ = false;
      } else if (c == kCtrlC) {
        items_.push_back({Incoming::Kind::Interrupt, {}});
      } else if (c == '-' && ack_ && !last_sent_.empty()) {
        return write_all(last_sent_);
      }
      // '+' and anything else between packets: nothing to do.
      return true;
    case State::Payload:
      if (c == '#') {
        state_ = State::Sum1;
      } else if (payload_.size() < kMaxPacket) {
        payload_.push_back(c);
      } else {
        too_long_ = true;
      }
      return true;
    case State::Sum1:
      // A bad digit gives -1 here, which makes the checksum test in Sum2 fail.
      sum_hi_ = hex_digit(c);
      state_ = State::Sum2;
      return true;
    case State::Sum2: {
      state_ = State::Idle;
      if (too_long_) {
        // Received in full, so acknowledged; the answer says why it is refused.
        items_.push_back({Incoming::Kind::TooLong, {}});
        payload_.clear();
        return !ack_ || write_all("+");
      }
      const int lo = hex_digit(c);
      // For example, "#9a" after "OK" gives 9 * 16 + 10 = 154, the sum of its bytes.
      const bool good = sum_hi_ >= 0 && lo >= 0 && sum_hi_ * 16 + lo == checksum(payload_);
      if (ack_ && !write_all(good ? "+" : "-")) return false;
      // A packet with a bad checksum is dropped after the '-', leaving the debugger to send it
      // again.
      if (good) items_.push_back({Incoming::Kind::Packet, std::move(payload_)});
      payload_.clear();
      return true;
    }
  }
  return true;
}

std::optional<Incoming> Connection::next() {
  if (items_.empty()) return std::nullopt;
  Incoming item = std::move(items_.front());
  items_.pop_front();
  return item;
}

bool Connection::send(std::string_view payload) {
  char tail[4];
  // Four bytes hold '#', two hex digits and the terminating NUL; a uint8_t never needs more
  // digits.
  std::snprintf(tail, sizeof tail, "#%02x", checksum(payload));
  std::string packet = "$" + std::string(payload) + tail;
  const bool ok = write_all(packet);
  if (ack_) last_sent_ = std::move(packet);
  return ok;
}

std::string to_hex(const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string hex_u32_le(uint32_t v) {
  // Least significant byte first: 0x12345678 becomes "78563412".
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return to_hex(b, 4);
}

bool from_hex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  // Cleared first, so after a bad digit bytes holds only the pairs decoded before it.
  bytes.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

std::optional<uint32_t> parse_hex(std::string_view text) {
  // At most eight digits, so v cannot overflow 32 bits.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : text) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace pelkin::emu::gdb
