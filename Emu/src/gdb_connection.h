// The remote serial protocol's framing over a connected socket: "$data#ck" packets, the '+'
// and '-' acknowledgements (until the debugger asks for no-ack mode) and the Ctrl-C byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin::emu::gdb {

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The next packet's payload; nothing when the peer has gone. A Ctrl-C byte between packets
  // is returned as the one-character payload "\x03".
  std::optional<std::string> receive();
  // Sends one packet (and, in ack mode, waits for its '+', sending again on '-').
  bool send(std::string_view payload);
  // Whether a Ctrl-C byte has arrived, without waiting. Other bytes are kept for receive().
  bool interrupt_pending();
  void set_no_ack() { ack_ = false; }

 private:
  std::optional<char> next_byte(bool wait);

  int fd_;
  bool ack_ = true;
  std::string buffer_;  // received bytes not yet consumed
};

// Hex helpers of the protocol.
std::string to_hex(const void* data, size_t n);
std::string hex_u32_le(uint32_t v);  // a register: its four bytes in memory order
bool from_hex(std::string_view hex, std::string& bytes);
std::optional<uint32_t> parse_hex(std::string_view text);

}  // namespace pelkin::emu::gdb
