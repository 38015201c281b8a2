#include "gdb_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace pelkin::emu::gdb {
namespace {

constexpr char kCtrlC = '\x03';

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint8_t checksum(std::string_view s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<uint8_t>(c);
  return static_cast<uint8_t>(sum);
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<char> Connection::next_byte(bool wait) {
  if (buffer_.empty()) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait ? -1 : 0) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
  const char c = buffer_.front();
  buffer_.erase(0, 1);
  return c;
}

std::optional<std::string> Connection::receive() {
  for (;;) {
    auto c = next_byte(true);
    if (!c) return std::nullopt;
    if (*c == kCtrlC) return std::string(1, kCtrlC);
    if (*c != '$') continue;  // acknowledgements and noise between packets
    std::string payload;
    for (;;) {
      c = next_byte(true);
      if (!c) return std::nullopt;
      if (*c == '#') break;
      payload.push_back(*c);
    }
    const auto hi = next_byte(true);
    const auto lo = next_byte(true);
    if (!hi || !lo) return std::nullopt;
    const int sum = hex_digit(*hi) * 16 + hex_digit(*lo);
    if (sum != checksum(payload)) {
      if (ack_ && !write_all(fd_, "-")) return std::nullopt;
      continue;  // the debugger sends it again
    }
    if (ack_ && !write_all(fd_, "+")) return std::nullopt;
    return payload;
  }
}

bool Connection::send(std::string_view payload) {
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", checksum(payload));
  const std::string packet = "$" + std::string(payload) + tail;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!write_all(fd_, packet)) return false;
    if (!ack_) return true;
    for (;;) {
      const auto c = next_byte(true);
      if (!c) return false;
      if (*c == '+') return true;
      if (*c == '-') break;  // send again
      if (*c == kCtrlC) continue;
      buffer_.insert(buffer_.begin(), *c);  // the start of the next packet: keep it
      return true;
    }
  }
  return false;
}

bool Connection::interrupt_pending() {
  for (;;) {
    const auto c = next_byte(false);
    if (!c) return false;
    if (*c == kCtrlC) return true;
    if (*c == '$') {  // a packet while running: leave it for receive()
      buffer_.insert(buffer_.begin(), *c);
      return false;
    }
  }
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
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return to_hex(b, 4);
}

bool from_hex(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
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
