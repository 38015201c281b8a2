// The remote serial protocol's framing over a connected socket: "$data#ck" packets, the '+'
// and '-' acknowledgements (until the debugger asks for no-ack mode) and the Ctrl-C byte.
//
// Nothing here blocks for long: read() takes what has arrived and splits it into items, and a
// packet that grows past kMaxPacket is dropped as it streams in, so a client can make the stub
// hold at most one read's worth of bytes and one packet of kMaxPacket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pelkin::emu::gdb {

// The largest payload accepted, as the stub advertises it ("PacketSize=4000", hexadecimal).
inline constexpr size_t kMaxPacket = 0x4000;
inline constexpr const char* kMaxPacketHex = "4000";

// One thing the debugger sent.
struct Incoming {
  enum class Kind {
    Packet,     // a well-formed packet (payload as sent, escapes left in place)
    Interrupt,  // the Ctrl-C byte between packets
    TooLong,    // a packet longer than kMaxPacket, dropped
  };
  Kind kind = Kind::Packet;
  std::string payload;
};

class Connection {
 public:
  // Takes the connected socket (closed by the destructor) and makes it non-blocking.
  explicit Connection(int fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int fd() const { return fd_; }

  // Takes what has arrived, without waiting, and splits it into items for next(). Answers
  // each packet's checksum in ack mode ('+' or '-'), and sends the last packet again on '-'.
  // Returns false when the peer has closed the connection or it broke.
  bool read();
  // The next item read and not yet taken.
  std::optional<Incoming> next();

  // Sends one packet. A peer that takes nothing for kWriteTimeoutMs breaks the connection.
  // Returns false when the connection is broken.
  bool send(std::string_view payload);
  void set_no_ack() { ack_ = false; }

  static constexpr int kWriteTimeoutMs = 5000;

 private:
  enum class State { Idle, Payload, Sum1, Sum2 };
  bool feed(char c);
  bool write_all(std::string_view bytes);

  int fd_;
  bool ack_ = true;
  bool broken_ = false;
  State state_ = State::Idle;
  bool too_long_ = false;  // the packet being read has passed kMaxPacket: its bytes are dropped
  std::string payload_;
  int sum_hi_ = 0;
  std::string last_sent_;  // for a resend on '-'
  std::deque<Incoming> items_;
};

// Hex helpers of the protocol.
std::string to_hex(const void* data, size_t n);
std::string hex_u32_le(uint32_t v);  // a register: its four bytes in memory order
bool from_hex(std::string_view hex, std::string& bytes);
std::optional<uint32_t> parse_hex(std::string_view text);

}  // namespace pelkin::emu::gdb
