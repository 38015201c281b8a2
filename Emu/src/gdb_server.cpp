#include "emu/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "gdb_connection.h"
#include "gdb_target.h"

namespace pelkin::emu {
namespace {

using namespace gdb;

std::string hex_text(std::string_view text) { return gdb::to_hex(text.data(), text.size()); }

}  // namespace

class GdbServer::Session {
 public:
  Session(Emulator& emulator, int fd) : emu_(emulator), conn_(fd) {}

  End run() {
    for (;;) {
      const auto packet = conn_.receive();
      if (!packet) return End::Disconnected;
      if (*packet == "\x03") continue;  // Ctrl-C while stopped: nothing to stop
      const char cmd = packet->empty() ? '\0' : (*packet)[0];
      if (cmd == 'k') return End::Killed;
      if (cmd == 'D') {
        conn_.send("OK");
        return End::Detached;
      }
      const std::string reply = handle(*packet);
      if (!conn_.send(reply)) return End::Disconnected;
      if (*packet == "QStartNoAckMode") conn_.set_no_ack();
    }
  }

 private:
  std::string handle(const std::string& p) {
    const std::string_view v(p);
    switch (p.empty() ? '\0' : p[0]) {
      case '?': return stop_reply_;
      case 'g': return read_registers();
      case 'p': return read_register(v.substr(1));
      case 'P': return write_register(v.substr(1));
      case 'm': return read_memory(v.substr(1));
      case 'M': return write_memory(v.substr(1));
      case 'c':
      case 'C': return resume(false, jump_target(v, p[0] == 'C'));
      case 's':
      case 'S': return resume(true, jump_target(v, p[0] == 'S'));
      case 'Z':
      case 'z': return breakpoint(v, p[0] == 'Z');
      case 'H':
      case 'T': return "OK";
      case 'v': return handle_v(v);
      case 'q':
      case 'Q': return handle_query(v);
      default: return "";
    }
  }

  std::string handle_v(std::string_view v) {
    if (v == "vCont?") return "vCont;c;C;s;S";
    if (v.substr(0, 6) == "vCont;") {
      const char action = v.size() > 6 ? v[6] : 'c';
      return resume(action == 's' || action == 'S', std::nullopt);
    }
    return "";  // vMustReplyEmpty and everything else
  }

  std::string handle_query(std::string_view v) {
    if (v.substr(0, 10) == "qSupported") {
      return "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;vContSupported+";
    }
    if (v == "QStartNoAckMode") return "OK";
    if (v == "qAttached") return "1";
    if (v == "qC") return "QC1";
    if (v == "qfThreadInfo") return "m1";
    if (v == "qsThreadInfo") return "l";
    if (v == "qSymbol::") return "OK";
    if (v.substr(0, 31) == "qXfer:features:read:target.xml:") return target_xml(v.substr(31));
    if (v.substr(0, 6) == "qRcmd,") return monitor(v.substr(6));
    return "";
  }

  std::string target_xml(std::string_view range) {
    const auto comma = range.find(',');
    const auto offset = parse_hex(range.substr(0, comma));
    const auto length = comma == std::string_view::npos ? std::nullopt
                                                        : parse_hex(range.substr(comma + 1));
    const std::string_view xml(kTargetXml);
    if (!offset || !length) return "E01";
    if (*offset >= xml.size()) return "l";
    const std::string_view chunk = xml.substr(*offset, *length);
    return std::string(*offset + chunk.size() >= xml.size() ? "l" : "m") + std::string(chunk);
  }

  std::string monitor(std::string_view hex) {
    std::string cmd;
    if (!gdb::from_hex(hex, cmd)) return "E01";
    std::string text;
    if (cmd == "cycles" || cmd == "time") {
      const CortexM3& core = emu_.core();
      text = fmt::format("cycles {}, instructions {}, board time {:.3f} ms\n", core.cycles(),
                         core.instructions(), vb::to_ms(emu_.board().now()));
    } else if (cmd == "stack") {
      text = fmt::format("stack high-water mark: {} bytes\n", emu_.stack_high_water());
    } else {
      text = "monitor commands: cycles, stack\n";
    }
    conn_.send("O" + hex_text(text));
    return "OK";
  }

  std::string read_registers() {
    const Registers r = emu_.core().registers();
    std::string out;
    for (int n = 0; n < kRegisterCount; ++n) out += hex_u32_le(register_value(r, n));
    return out;
  }

  std::string read_register(std::string_view arg) {
    const auto n = parse_hex(arg);
    if (!n || *n >= kRegisterCount) return "E01";
    return hex_u32_le(register_value(emu_.core().registers(), static_cast<int>(*n)));
  }

  std::string write_register(std::string_view arg) {
    const auto eq = arg.find('=');
    const auto n = parse_hex(arg.substr(0, eq));
    std::string bytes;
    if (!n || eq == std::string_view::npos || !gdb::from_hex(arg.substr(eq + 1), bytes) ||
        bytes.size() != 4) {
      return "E01";
    }
    if (*n >= 16) return "E01";  // special registers are read only here
    uint32_t v;
    std::memcpy(&v, bytes.data(), 4);
    emu_.core().set_reg(static_cast<int>(*n), v);
    return "OK";
  }

  std::string read_memory(std::string_view arg) {
    const auto comma = arg.find(',');
    const auto addr = parse_hex(arg.substr(0, comma));
    const auto len = comma == std::string_view::npos ? std::nullopt : parse_hex(arg.substr(comma + 1));
    if (!addr || !len || *len > kMaxMemoryRead) return "E01";
    std::vector<uint8_t> bytes(*len);
    if (!emu_.core().read_memory(*addr, bytes)) return "E01";
    return gdb::to_hex(bytes.data(), bytes.size());
  }

  std::string write_memory(std::string_view arg) {
    const auto comma = arg.find(',');
    const auto colon = arg.find(':');
    if (comma == std::string_view::npos || colon == std::string_view::npos) return "E01";
    const auto addr = parse_hex(arg.substr(0, comma));
    const auto len = parse_hex(arg.substr(comma + 1, colon - comma - 1));
    std::string bytes;
    if (!addr || !len || !gdb::from_hex(arg.substr(colon + 1), bytes) || bytes.size() != *len) {
      return "E01";
    }
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return emu_.core().write_memory(*addr, {data, bytes.size()}) ? "OK" : "E01";
  }

  std::string breakpoint(std::string_view v, bool insert) {
    // Z0 (software) and Z1 (hardware) are the same to an emulator; watchpoints are not offered.
    if (v.size() < 3 || (v[1] != '0' && v[1] != '1') || v[2] != ',') return "";
    const auto rest = v.substr(3);
    const auto addr = parse_hex(rest.substr(0, rest.find(',')));
    if (!addr) return "E01";
    if (insert) {
      emu_.core().add_breakpoint(*addr);
    } else {
      emu_.core().remove_breakpoint(*addr);
    }
    return "OK";
  }

  // "c addr" and "C sig;addr" resume at addr.
  static std::optional<uint32_t> jump_target(std::string_view v, bool with_signal) {
    std::string_view rest = v.substr(1);
    if (with_signal) {
      const auto semi = rest.find(';');
      if (semi == std::string_view::npos) return std::nullopt;
      rest = rest.substr(semi + 1);
    }
    if (rest.empty()) return std::nullopt;
    return parse_hex(rest);
  }

  std::string resume(bool step, std::optional<uint32_t> at) {
    if (at) emu_.core().set_reg(15, *at);
    int signal = kSigTrap;
    if (step) {
      const StopReason r = emu_.step();
      if (r.fault) signal = signal_of(*r.fault);
    } else {
      for (;;) {
        const StopReason r = emu_.run_for(vb::ms(kSliceMs));
        if (r.kind == StopReason::Kind::Breakpoint) break;
        if (r.kind == StopReason::Kind::Fault) {
          signal = signal_of(*r.fault);
          break;
        }
        if (conn_.interrupt_pending()) {
          signal = kSigInt;
          break;
        }
      }
    }
    stop_reply_ = fmt::format("S{:02x}", signal);
    return stop_reply_;
  }

  Emulator& emu_;
  gdb::Connection conn_;
  std::string stop_reply_ = "S05";
};

GdbServer::GdbServer(Emulator& emulator, uint16_t port) : emulator_(emulator) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(fmt::format("gdb: socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 1) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error(fmt::format("gdb: cannot listen on 127.0.0.1:{}: {}", port, reason));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

GdbServer::~GdbServer() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

GdbServer::End GdbServer::serve() {
  int fd;
  do {
    fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error(fmt::format("gdb: accept: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // While a debugger is attached, a BKPT instruction stops the program for it.
  emulator_.core().set_debugger_attached(true);
  Session session(emulator_, fd);
  const End end = session.run();
  emulator_.core().set_debugger_attached(false);
  return end;
}

}  // namespace pelkin::emu
