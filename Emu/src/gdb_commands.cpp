// The stub's packets: what each one asks of the emulated target, and the answer.
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include <fmt/format.h>

#include "emu/gdb_server.h"
#include "emu/history.h"
#include "gdb_connection.h"
#include "gdb_target.h"

namespace pelkin::emu {

using namespace gdb;

namespace {

std::string hex_text(std::string_view text) { return gdb::to_hex(text.data(), text.size()); }

// "c addr" and "C sig;addr" resume at addr.
std::optional<uint32_t> jump_target(std::string_view v, bool with_signal) {
  std::string_view rest = v.substr(1);
  if (with_signal) {
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos) return std::nullopt;
    rest = rest.substr(semi + 1);
  }
  if (rest.empty()) return std::nullopt;
  return parse_hex(rest);
}

// The actions of "vCont;ACTION[:THREAD];..." for the one thread there is: whether it steps. Only
// the actions that vCont? offers (c, C sig, s, S sig, a signal as two hex digits) are taken, and
// a thread as "-1" (all), 0 (any) or 1 (ours); an action for another thread leaves ours to the
// next one. Nothing when the packet is malformed, asks for anything else, or leaves our thread
// without an action: the target then stays where it is.
std::optional<bool> vcont_steps(std::string_view actions) {
  std::optional<bool> ours;
  for (;;) {
    const size_t semi = actions.find(';');
    std::string_view action = actions.substr(0, semi);
    bool applies = true;
    if (const size_t colon = action.find(':'); colon != std::string_view::npos) {
      const std::string_view thread = action.substr(colon + 1);
      action = action.substr(0, colon);
      if (thread != "-1") {
        const auto id = parse_hex(thread);
        if (!id) return std::nullopt;
        applies = *id <= 1;
      }
    }
    bool step = false;
    if (action == "c" || action == "s") {
      step = action == "s";
    } else if (action.size() == 3 && (action[0] == 'C' || action[0] == 'S') &&
               parse_hex(action.substr(1))) {
      step = action[0] == 'S';
    } else {
      return std::nullopt;
    }
    if (applies && !ours) ours = step;
    if (semi == std::string_view::npos) return ours;
    actions = actions.substr(semi + 1);
  }
}

bool is_resume(std::string_view p) {
  return (!p.empty() && (p[0] == 'c' || p[0] == 'C' || p[0] == 's' || p[0] == 'S')) ||
         (p.substr(0, 6) == "vCont;") || p == "bc" || p == "bs";
}

// "1.5s", "250ms", "40us" or a bare number of milliseconds, as virtual time.
std::optional<vb::Ticks> parse_time(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double scale = vb::kTicksPerMs;
  if (text.ends_with("ms")) {
    text.remove_suffix(2);
  } else if (text.ends_with("us")) {
    scale = vb::kTicksPerUs;
    text.remove_suffix(2);
  } else if (text.ends_with("s")) {
    scale = vb::kTicksPerSecond;
    text.remove_suffix(1);
  }
  if (text.empty() || text.size() > 32) return std::nullopt;
  const std::string number(text);
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(v) || v < 0 || v * scale > 1e18) {
    return std::nullopt;
  }
  return static_cast<vb::Ticks>(std::llround(v * scale));
}

}  // namespace

void GdbServer::handle(const std::string& p) {
  const char cmd = p.empty() ? '\0' : p[0];
  if (cmd == 'k' || p.substr(0, 5) == "vKill") {
    if (cmd == 'v') conn_->send("OK");
    end_session(End::Killed);
    return;
  }
  if (cmd == 'D') {
    conn_->send("OK");
    end_session(End::Detached);
    return;
  }
  if (p == "vCtrlC") {
    conn_->send("OK");
    if (state_ == State::Running) stop(kSigInt);
    return;
  }
  // In all-stop mode a debugger sends nothing while the program runs but Ctrl-C; a resume
  // then would be answered twice.
  if (state_ == State::Running && is_resume(p)) return;
  std::string reply;
  try {
    reply = answer(p);
  } catch (const std::exception& e) {
    // Whatever a request runs into is the request's error, never the end of the stub.
    conn_->send("O" + hex_text(std::string(e.what()) + "\n"));
    reply = "E01";
  }
  // A continue answers later, when the program stops.
  if (state_ == State::Running) return;
  conn_->send(reply);
  if (p == "QStartNoAckMode") conn_->set_no_ack();
}

std::string GdbServer::answer(const std::string& p) {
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
    case 'b':
      if (p == "bs" || p == "bc") return reverse(p == "bs");
      return "";
    case 'H':
    case 'T': return "OK";
    case 'v': return handle_v(v);
    case 'q':
    case 'Q': return handle_query(v);
    default: return "";
  }
}

std::string GdbServer::handle_v(std::string_view v) {
  if (v == "vCont?") return "vCont;c;C;s;S";
  if (v.substr(0, 6) == "vCont;") {
    const auto step = vcont_steps(v.substr(6));
    if (!step) return "E01";
    return resume(*step, std::nullopt);
  }
  return "";  // vMustReplyEmpty and everything else
}

std::string GdbServer::handle_query(std::string_view v) {
  if (v.substr(0, 10) == "qSupported") {
    return fmt::format(
        "PacketSize={};qXfer:features:read+;QStartNoAckMode+;vContSupported+;ReverseStep+;"
        "ReverseContinue+",
        kMaxPacketHex);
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

std::string GdbServer::target_xml(std::string_view range) const {
  const auto comma = range.find(',');
  const auto offset = parse_hex(range.substr(0, comma));
  const auto length =
      comma == std::string_view::npos ? std::nullopt : parse_hex(range.substr(comma + 1));
  const std::string_view xml(kTargetXml);
  if (!offset || !length) return "E01";
  if (*offset >= xml.size()) return "l";
  const std::string_view chunk = xml.substr(*offset, *length);
  return std::string(*offset + chunk.size() >= xml.size() ? "l" : "m") + std::string(chunk);
}

// "monitor ..." in gdb: the text goes out as console output; a failure is an error reply, which
// gdb shows after the text.
std::string GdbServer::monitor(std::string_view hex) {
  std::string cmd;
  if (!gdb::from_hex(hex, cmd)) return "E01";
  std::string text;
  bool ok = true;
  if (cmd == "cycles") {
    const CortexM3& core = emulator_.core();
    text = fmt::format("cycles {}, instructions {}, board time {:.3f} ms\n", core.cycles(),
                       core.instructions(), vb::to_ms(emulator_.board().now()));
  } else if (cmd == "time") {
    const History* h = emulator_.history();
    text = fmt::format("virtual time {:.6f} s (instruction {})", vb::to_seconds(emulator_.board().now()),
                       emulator_.core().instructions());
    if (h != nullptr) {
      text += fmt::format("; history from {:.6f} s, {} snapshots, {:.1f} KiB",
                          vb::to_seconds(h->begin_time()), h->snapshots(), h->bytes() / 1024.0);
    }
    text += "\n";
  } else if (cmd.rfind("goto", 0) == 0 && (cmd.size() == 4 || cmd[4] == ' ')) {
    const std::string reply = goto_time(std::string_view(cmd).substr(4));
    ok = reply == "OK";
    text = reply == "OK" ? fmt::format("at {:.6f} s (instruction {})\n",
                                       vb::to_seconds(emulator_.board().now()),
                                       emulator_.core().instructions())
                         : reply;
  } else if (cmd == "stack") {
    try {
      text = fmt::format("stack high-water mark: {} bytes\n", emulator_.stack_high_water());
    } catch (const std::exception& e) {
      text = fmt::format("monitor stack: {}\n", e.what());
      ok = false;
    }
  } else if (cmd.empty() || cmd == "help") {
    text = "monitor commands: cycles, stack, time, goto TIME (1.5s, 250ms, 40us)\n";
  } else {
    text = fmt::format(
        "unknown monitor command '{}'; monitor commands: cycles, stack, time, goto TIME\n",
        cmd.substr(0, 64));
    ok = false;
  }
  conn_->send("O" + hex_text(text));
  return ok ? "OK" : "E01";
}

std::string GdbServer::read_registers() const {
  const Registers r = emulator_.core().registers();
  std::string out;
  for (int n = 0; n < kRegisterCount; ++n) out += hex_u32_le(register_value(r, n));
  return out;
}

std::string GdbServer::read_register(std::string_view arg) const {
  const auto n = parse_hex(arg);
  if (!n || *n >= kRegisterCount) return "E01";
  return hex_u32_le(register_value(emulator_.core().registers(), static_cast<int>(*n)));
}

std::string GdbServer::write_register(std::string_view arg) {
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
  emulator_.core().set_reg(static_cast<int>(*n), v);
  return "OK";
}

std::string GdbServer::read_memory(std::string_view arg) const {
  const auto comma = arg.find(',');
  const auto addr = parse_hex(arg.substr(0, comma));
  const auto len =
      comma == std::string_view::npos ? std::nullopt : parse_hex(arg.substr(comma + 1));
  if (!addr || !len || *len > kMaxMemoryRead) return "E01";
  std::vector<uint8_t> bytes(*len);
  if (!emulator_.core().read_memory(*addr, bytes)) return "E01";
  return gdb::to_hex(bytes.data(), bytes.size());
}

std::string GdbServer::write_memory(std::string_view arg) {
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
  return emulator_.core().write_memory(*addr, {data, bytes.size()}) ? "OK" : "E01";
}

std::string GdbServer::breakpoint(std::string_view v, bool insert) {
  // Z0 (software) and Z1 (hardware) are the same to an emulator; Z2, Z3 and Z4 watch writes,
  // reads and both, of "kind" bytes.
  if (v.size() < 3 || v[1] < '0' || v[1] > '4' || v[2] != ',') return "";
  const auto rest = v.substr(3);
  const auto comma = rest.find(',');
  const auto addr = parse_hex(rest.substr(0, comma));
  if (!addr) return "E01";
  if (v[1] >= '2') {
    const auto length = comma == std::string_view::npos ? std::nullopt
                                                          : parse_hex(rest.substr(comma + 1));
    if (!length || *length == 0 || *length > 0x10000) return "E01";
    const WatchKind kind = v[1] == '2'   ? WatchKind::Write
                           : v[1] == '3' ? WatchKind::Read
                                         : WatchKind::Access;
    const Watchpoint w{*addr, *length, kind};
    if (insert) {
      emulator_.core().add_watchpoint(w);
      if (std::find(watchpoints_.begin(), watchpoints_.end(), w) == watchpoints_.end()) {
        watchpoints_.push_back(w);
      }
    } else {
      emulator_.core().remove_watchpoint(w);
      std::erase(watchpoints_, w);
    }
    return "OK";
  }
  if (insert) {
    emulator_.core().add_breakpoint(*addr);
    breakpoints_.insert(*addr);
  } else {
    emulator_.core().remove_breakpoint(*addr);
    breakpoints_.erase(*addr);
  }
  return "OK";
}

std::string GdbServer::resume(bool step, std::optional<uint32_t> at) {
  if (at) emulator_.core().set_reg(15, *at);
  if (const auto& fault = emulator_.fault()) {
    // A faulted program cannot go on: it stops again at once, for the same reason.
    stop_reply_ = fmt::format("S{:02x}", signal_of(*fault));
    return stop_reply_;
  }
  if (!step) {
    state_ = State::Running;  // the caller runs the program; report_stop() answers
    return {};
  }
  const StopReason r = emulator_.step();
  stop_reply_ = fmt::format("S{:02x}", r.fault ? signal_of(*r.fault) : kSigTrap);
  return stop_reply_;
}

// bs and bc: one instruction back, or back to the latest breakpoint or watched access, done at
// once (the history is replayed before the answer). At the beginning of history the answer
// says so, and gdb reports "No more reverse-execution history".
std::string GdbServer::reverse(bool step) {
  History* h = emulator_.history();
  if (h == nullptr) return "E01";
  History::Outcome outcome;
  StopReason reason{StopReason::Kind::Step};
  if (step) {
    outcome = h->reverse_step();
  } else {
    // gdb steps back over the access itself once it hears of it (Cortex-M watchpoints stop
    // before the access), so the stop is just after it: gdb ends on the instruction that made it.
    const History::ReverseStop r =
        h->reverse_continue(/*after_access=*/true, [this] { return interrupt_arrived(); });
    outcome = r.outcome;
    reason = r.reason;
  }
  if (outcome == History::Outcome::BeginOfHistory) {
    stop_reply_ = fmt::format("T{:02x}replaylog:begin;", kSigTrap);
  } else if (outcome == History::Outcome::Interrupted) {
    stop_reply_ = fmt::format("S{:02x}", kSigInt);
  } else {
    stop_reply_ = stop_reply_for(reason);
  }
  return stop_reply_;
}

std::string GdbServer::goto_time(std::string_view when) {
  History* h = emulator_.history();
  const auto t = parse_time(when);
  if (h == nullptr || !t) return "monitor goto: give a time such as 1.5s, 250ms or 40us\n";
  if (h->goto_time(*t) == History::Outcome::BeginOfHistory) {
    return fmt::format("monitor goto: history begins at {:.6f} s; the program stands there\n",
                       vb::to_seconds(h->begin_time()));
  }
  return "OK";
}

}  // namespace pelkin::emu
