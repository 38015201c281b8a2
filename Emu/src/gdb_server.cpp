// The stub's connection handling: listening, accepting one debugger at a time, the states of a
// debugging session, and the blocking serve() built from the same pieces.
#include "emu/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "emu/history.h"
#include "gdb_connection.h"
#include "gdb_target.h"

namespace pelkin::emu {

using namespace gdb;

GdbServer::GdbServer(Emulator& emulator, uint16_t port) : emulator_(emulator) {
  if (emulator_.history() == nullptr) emulator_.record_history(HistoryOptions{});
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error(fmt::format("gdb: socket: {}", std::strerror(errno)));
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listen_fd_);
    throw std::runtime_error(fmt::format("gdb: cannot listen on 127.0.0.1:{}: {}", port, reason));
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

GdbServer::~GdbServer() {
  if (conn_ && state_ != State::Killed) conn_->send("W00");  // "the program exited normally"
  conn_.reset();
  emulator_.core().set_debugger_attached(false);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GdbServer::accept_debugger() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;  // gone again before it was taken, or out of descriptors: try later
  auto conn = std::make_unique<Connection>(fd);
  if (conn_ || state_ == State::Killed) {
    // One debugger at a time: the newcomer hears why and is closed at once, rather than
    // waiting unanswered in the queue.
    conn->send(conn_ ? "E.busy: another debugger is attached" : "E.the program was killed");
    return;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  conn_ = std::move(conn);
  // Attaching stops the program, and a BKPT instruction now stops it for the debugger.
  state_ = State::Holding;
  stop_reply_ = fmt::format("S{:02x}", kSigTrap);
  emulator_.core().set_debugger_attached(true);
}

void GdbServer::end_session(End end) {
  conn_.reset();
  deferred_.clear();
  for (uint32_t addr : breakpoints_) emulator_.core().remove_breakpoint(addr);
  breakpoints_.clear();
  for (const Watchpoint& w : watchpoints_) emulator_.core().remove_watchpoint(w);
  watchpoints_.clear();
  emulator_.core().set_debugger_attached(false);
  state_ = end == End::Killed ? State::Killed : State::Free;
  ended_ = end;
}

void GdbServer::poll(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {conn_ ? conn_->fd() : -1, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (n <= 0) return;
  if (conn_ && fds[1].revents != 0) take_input();
  // After the input: a debugger that has just closed makes room for the next one.
  if ((fds[0].revents & POLLIN) != 0) accept_debugger();
}

void GdbServer::take_input() {
  const bool open = conn_->read();
  // What arrived before the connection closed still counts (a kill right before the close).
  while (conn_) {
    std::optional<Incoming> item;
    if (!deferred_.empty()) {
      item = Incoming{Incoming::Kind::Packet, std::move(deferred_.front())};
      deferred_.pop_front();
    } else {
      item = conn_->next();
    }
    if (!item) break;
    switch (item->kind) {
      case Incoming::Kind::Interrupt:
        if (state_ == State::Running) stop(kSigInt);
        break;
      case Incoming::Kind::TooLong:
        conn_->send(fmt::format("E.packet longer than PacketSize ({:#x} bytes)", kMaxPacket));
        break;
      case Incoming::Kind::Packet:
        handle(item->payload);
        break;
    }
  }
  if (conn_ && !open) end_session(End::Disconnected);
}

void GdbServer::stop(int signal) { stop_with(fmt::format("S{:02x}", signal)); }

// Asked while a reverse-continue searches: Ctrl-C (or vCtrlC) ends the search; any other
// packet waits for its end.
bool GdbServer::interrupt_arrived() {
  if (!conn_) return false;
  pollfd p{conn_->fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0) conn_->read();
  bool interrupt = false;
  while (const auto item = conn_->next()) {
    if (item->kind == Incoming::Kind::Interrupt) {
      interrupt = true;
    } else if (item->kind == Incoming::Kind::Packet) {
      if (item->payload == "vCtrlC") {
        conn_->send("OK");
        interrupt = true;
      } else {
        deferred_.push_back(item->payload);
      }
    }
  }
  return interrupt;
}

void GdbServer::stop_with(std::string reply) {
  stop_reply_ = std::move(reply);
  state_ = State::Holding;
  if (conn_) conn_->send(stop_reply_);
}

std::string GdbServer::stop_reply_for(const StopReason& reason) const {
  if (reason.fault) return fmt::format("S{:02x}", signal_of(*reason.fault));
  if (reason.kind == StopReason::Kind::Watch && reason.watch) {
    const WatchHit& h = *reason.watch;
    const char* what = h.watch.kind == WatchKind::Write  ? "watch"
                       : h.watch.kind == WatchKind::Read ? "rwatch"
                                                         : "awatch";
    // The data address, inside the watched range: gdb finds the watchpoint by it.
    const uint32_t addr = std::max(h.address, h.watch.address);
    return fmt::format("T{:02x}{}:{:08x};", kSigTrap, what, addr);
  }
  return fmt::format("S{:02x}", kSigTrap);
}

void GdbServer::report_stop(const StopReason& reason) {
  if (state_ != State::Running) return;
  stop_with(stop_reply_for(reason));
}

GdbServer::End GdbServer::serve() {
  ended_.reset();
  for (;;) {
    poll(state_ == State::Running ? std::chrono::milliseconds(0) : std::chrono::milliseconds(50));
    if (ended_) return *ended_;
    if (state_ != State::Running) continue;
    const StopReason r = emulator_.run_for(vb::ms(kSliceMs));
    // Nobody here shows frames or traces: let them go rather than pile up.
    emulator_.board().take_frames();
    emulator_.board().take_bus_trace();
    if (r.kind != StopReason::Kind::Time) report_stop(r);
  }
}

}  // namespace pelkin::emu
