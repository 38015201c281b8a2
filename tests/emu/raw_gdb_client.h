// The debugger's end of the remote protocol, by hand, for the stub's tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace pelkin::emu::test {

// "$payload#ck".
inline std::string gdb_packet(const std::string& payload) {
  unsigned sum = 0;
  for (char c : payload) sum += static_cast<uint8_t>(c);
  return fmt::format("${}#{:02x}", payload, sum & 0xFF);
}

// Control bytes as \xNN, for failure messages.
inline std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c >= 32 && c < 127) {
      out.push_back(c);
    } else {
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(c));
    }
  }
  return out;
}

inline std::string from_hex_text(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string to_hex_text(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;  // as gdb does: each packet goes out at once
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }

  void send_raw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void send_packet(const std::string& payload) { send_raw(gdb_packet(payload)); }
  void ack() { send_raw("+"); }

  // What arrives: waits up to 20 s for the first byte, then returns once a whole packet has
  // come or after `quiet_ms` without more.
  std::string receive(int quiet_ms = 2000) {
    std::string out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, out.empty() ? 20000 : quiet_ms) <= 0) return out;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= 4 && out[out.size() - 3] == '#') {
        // A whole packet; console output ("O" and hex) comes before the real answer.
        const auto dollar = out.rfind('$', out.size() - 3);
        const bool console = dollar != std::string::npos && out.compare(dollar, 3, "$OK") != 0 &&
                             out.compare(dollar, 2, "$O") == 0;
        if (!console) return out;
      }
    }
  }
  // Sends a packet and returns the payload of the last packet in the reply (acknowledgements
  // and console output before it left out), acknowledging it.
  std::string ask(const std::string& payload) {
    send_packet(payload);
    // A continue may take a while to reach its breakpoint (in a sanitizer build, seconds).
    const std::string r = receive(60000);
    const auto hash = r.rfind('#');
    const auto dollar = r.rfind('$', hash);
    if (dollar == std::string::npos || hash == std::string::npos) return "<" + printable(r) + ">";
    ack();
    return r.substr(dollar + 1, hash - dollar - 1);
  }
  // Whether the stub has closed the connection (waits up to 2 s for it).
  bool closed_by_peer() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

}  // namespace pelkin::emu::test
