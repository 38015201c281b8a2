// The GDB remote stub against a raw client: its protocol, and what a careless or hostile client
// can do to it (vanish, flood, interrupt at odd places, connect twice).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "chip_support.h"
#include "emu/gdb_server.h"
#include "raw_gdb_client.h"
#include "text_search.h"

namespace pelkin::emu::test {
namespace {

using End = GdbServer::End;

// A stub on an image, served from a thread for as long as the test runs; each session's end
// is recorded.
class GdbStubTest : public ::testing::Test {
 protected:
  void start(const std::filesystem::path& image) {
    server_.reset();  // it uses the emulator
    run_ = std::make_unique<EmuBoard>(vb::BoardConfig{}, image);
    server_ = std::make_unique<GdbServer>(run_->emu, 0);
    thread_ = std::thread([this] {
      for (;;) {
        const End e = server_->serve();
        std::lock_guard<std::mutex> lock(mutex_);
        ends_.push_back(e);
        if (e == End::Killed) return;
      }
    });
    client_ = attach();
  }
  void SetUp() override {
    const auto image = chip_image("pelkin.elf");
    if (!image) GTEST_SKIP();
    start(*image);
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    client_.reset();
    attach()->send_packet("k");
    thread_.join();
  }

  // A client the stub serves: one that hears "busy" while the previous one is being let go
  // tries again.
  std::unique_ptr<RawClient> attach() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto c = std::make_unique<RawClient>(server_->port());
      if (c->connected() && c->ask("?").substr(0, 1) == "S") return c;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the stub never took a client";
    return std::make_unique<RawClient>(server_->port());
  }
  // Waits until the stub has recorded `n` ended sessions; returns the latest.
  std::optional<End> nth_end(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ends_.size() >= n) return ends_[n - 1];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  std::unique_ptr<EmuBoard> run_;
  std::unique_ptr<GdbServer> server_;
  std::thread thread_;
  std::unique_ptr<RawClient> client_;
  std::mutex mutex_;
  std::vector<End> ends_;
};

TEST_F(GdbStubTest, AnswersRegistersMemoryAndBreakpoints) {
  EXPECT_EQ(client_->ask("?"), "S05");
  const std::string regs = client_->ask("g");
  ASSERT_EQ(regs.size(), 23u * 8) << "r0-r15, xpsr and six system registers";
  // sp and pc after reset: the top of Stack_Mem and Reset_Handler, little-endian hex.
  const uint32_t sp = run_->emu.core().reg(13);
  EXPECT_EQ(regs.substr(13 * 8, 8), fmt::format("{:02x}{:02x}{:02x}{:02x}", sp & 0xFF,
                                                (sp >> 8) & 0xFF, (sp >> 16) & 0xFF, sp >> 24));
  // The vector table's first word, through the flash alias at 0.
  EXPECT_EQ(client_->ask("m0,4"), regs.substr(13 * 8, 8));
  EXPECT_EQ(client_->ask("m30000000,4"), "E01") << "no memory there";
  EXPECT_EQ(client_->ask("qNoSuchThing"), "") << "unknown packets get the empty reply";
  EXPECT_NE(client_->ask("qSupported").find("PacketSize=4000"), std::string::npos);

  const uint32_t frame = run_->emu.address_of("Example_GFX_CreateFrame");
  EXPECT_EQ(client_->ask(fmt::format("Z0,{:x},2", frame)), "OK");
  EXPECT_EQ(client_->ask("c"), "S05");
  EXPECT_EQ(run_->emu.core().reg(15), frame);
  EXPECT_GT(run_->emu.read_u32("uwTick"), 50u);
  EXPECT_EQ(client_->ask(fmt::format("z0,{:x},2", frame)), "OK");
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_NE(run_->emu.core().reg(15), frame);
}

// Watchpoints and running backwards, as the packets go: Z2 to Z4 (a length of 0 refused), the
// watch stop reply with the data address, bs and bc, the beginning of history, monitor time
// and goto.
TEST_F(GdbStubTest, WatchpointsAndReverseExecutionPackets) {
  EXPECT_NE(client_->ask("qSupported").find("ReverseStep+;ReverseContinue+"), std::string::npos);
  EXPECT_EQ(client_->ask("bs"), "T05replaylog:begin;") << "nothing before reset";
  EXPECT_EQ(client_->ask("bc"), "T05replaylog:begin;");

  const uint32_t position = run_->emu.address_of("player") + 4;
  EXPECT_EQ(client_->ask(fmt::format("Z2,{:x},0", position)), "E01");
  EXPECT_EQ(client_->ask(fmt::format("Z3,{:x},4", position)), "OK");
  EXPECT_EQ(client_->ask(fmt::format("z3,{:x},4", position)), "OK");
  EXPECT_EQ(client_->ask(fmt::format("Z2,{:x},4", position)), "OK");
  // The start-up code clears the record: the first store into it stops the run before it.
  const std::string stop = client_->ask("c");
  const auto m = pelkin::test::search(stop, "^T05watch:([0-9a-f]{8});$");
  ASSERT_TRUE(m) << stop;
  const uint32_t addr = static_cast<uint32_t>(std::stoul((*m)[1], nullptr, 16));
  EXPECT_GE(addr, position);
  EXPECT_LT(addr, position + 4);
  const uint32_t store = run_->emu.core().reg(15);
  // gdb steps over it with the watchpoint out, then looks back: the same store.
  EXPECT_EQ(client_->ask(fmt::format("z2,{:x},4", position)), "OK");
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_EQ(client_->ask(fmt::format("Z2,{:x},4", position)), "OK");
  EXPECT_EQ(client_->ask("bs"), "S05");
  EXPECT_EQ(run_->emu.core().reg(15), store) << "one instruction back: the store";
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_TRUE(pelkin::test::search(client_->ask("bc"), "^T05watch:"));

  // A long search backwards ends at Ctrl-C, and what came with it is answered after.
  EXPECT_EQ(client_->ask(fmt::format("z2,{:x},4", position)), "OK");
  EXPECT_EQ(client_->ask("qRcmd," + to_hex_text("goto 3s")), "OK");
  const uint32_t init = run_->emu.address_of("Menu_Control_Init");
  EXPECT_EQ(client_->ask(fmt::format("Z0,{:x},2", init)), "OK");
  client_->send_raw(gdb_packet("bc") + "\x03" + gdb_packet("qC"));
  std::string replies = client_->receive(2000);
  client_->ack();
  if (replies.find("$QC1#") == std::string::npos) {
    replies += client_->receive(2000);
    client_->ack();
  }
  EXPECT_NE(replies.find("$S02#"), std::string::npos) << printable(replies);
  EXPECT_NE(replies.find("$QC1#"), std::string::npos) << printable(replies);
  EXPECT_LE(run_->emu.board().now(), vb::seconds(3) + vb::ms(1));
  EXPECT_EQ(client_->ask(fmt::format("z0,{:x},2", init)), "OK");

  EXPECT_EQ(client_->ask("qRcmd," + to_hex_text("goto 1.5")), "OK") << "1.5 ms";
  EXPECT_GE(run_->emu.board().now(), vb::us(1500)) << "the first block boundary from then";
  EXPECT_LT(run_->emu.board().now(), vb::us(1501));
  EXPECT_EQ(client_->ask("qRcmd," + to_hex_text("goto soon")), "E01");
  EXPECT_EQ(client_->ask("qRcmd," + to_hex_text("time")), "OK");
}

// vCont is taken only as vCont? offers it: a malformed action, one not offered, or none for our
// thread is answered with an error and the target stays where it is; a well-formed one runs.
TEST_F(GdbStubTest, VContIsParsedStrictly) {
  const uint32_t pc = run_->emu.core().reg(15);
  for (const char* packet : {"vCont;zz", "vCont;", "vCont;t", "vCont;x:1", "vCont;r0,1",
                             "vCont;C5", "vCont;s:zz", "vCont;c;", "vCont;s:2"}) {
    SCOPED_TRACE(packet);
    EXPECT_EQ(client_->ask(packet), "E01");
    EXPECT_EQ(client_->ask("?"), "S05") << "still held";
    EXPECT_EQ(run_->emu.core().reg(15), pc);
  }
  EXPECT_EQ(client_->ask("vCont;s:2;s:1"), "S05");
  EXPECT_NE(run_->emu.core().reg(15), pc) << "our thread's action is the step";
}

// Byte streams a client may send, each on a fresh connection; after each the same connection
// is still answered.
TEST_F(GdbStubTest, EveryStreamIsAnsweredAndTheStubStaysUsable) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // sent one after the other, a moment apart
    const char* expect;               // regular expression over everything received
  };
  const std::string too_long = "$" + std::string(0x4000 + 1, 'a') + "#00";
  const std::string flood = "$" + std::string(4 << 20, 'b') + "#00";
  const Case cases[] = {
      {"bad checksum", {"$g#00"}, "^-$"},
      {"Ctrl-C right behind the continue", {"$c#63\x03"}, R"(\$S02#)"},
      {"Ctrl-C behind another packet while running", {"$c#63", "$qC#b4\x03"}, R"(\$S02#)"},
      {"Ctrl-C split from its packet", {"$c#6", "3", "\x03"}, R"(\$S02#)"},
      {"Ctrl-C while stopped is nothing to stop", {"\x03", "$?#3f"}, R"(^\+\$S0[25]#..$)"},
      {"one byte over PacketSize", {too_long}, R"(\$E\.packet longer than PacketSize)"},
      {"4 MiB without an end, then the end", {flood}, R"(\$E\.packet longer than PacketSize)"},
      {"unknown monitor command", {gdb_packet("qRcmd,626f677573")}, R"(\$O[0-9a-f]+#..\$E01#)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.reset();
    client_ = attach();
    for (const std::string& w : c.writes) {
      client_->send_raw(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const std::string got = client_->receive(300);
    EXPECT_TRUE(pelkin::test::search(got, c.expect))
        << "received: " << printable(got.substr(0, 200));
    // Stopped again (Ctrl-C) or never running: the stub answers as before.
    client_->ack();
    const std::string again = client_->ask("?");
    EXPECT_TRUE(again == "S02" || again == "S05") << printable(again);
  }
}

// However a debugger leaves, the stub listens again; the next debugger finds the program where
// the last one left it.
TEST_F(GdbStubTest, EveryWayOfLeavingEndsTheSessionAndTheStubListensAgain) {
  const uint32_t frame = run_->emu.address_of("Example_GFX_CreateFrame");
  struct Case {
    const char* name;
    const char* packet;  // the last thing sent before the connection closes; empty for none
    End end;
  };
  const Case cases[] = {
      {"closed while stopped", "", End::Disconnected},
      {"closed while running (gdb killed)", "c", End::Disconnected},
      {"detached", "D", End::Detached},
  };
  client_.reset();  // the fixture's own client: the first session ended
  size_t ended = 1;
  ASSERT_TRUE(nth_end(ended));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.reset();
    client_ = attach();
    EXPECT_EQ(client_->ask(fmt::format("Z0,{:x},2", frame + 2)), "OK");
    if (*c.packet != '\0') {
      client_->send_packet(c.packet);
      client_->receive(200);
    }
    client_.reset();
    const auto end = nth_end(++ended);
    ASSERT_TRUE(end) << "the session never ended (the stub would serve a dead client)";
    EXPECT_EQ(*end, c.end);
    EXPECT_FALSE(run_->emu.core().has_breakpoint(frame + 2)) << "breakpoints go with the debugger";
  }
  client_.reset();
  client_ = attach();
  EXPECT_EQ(client_->ask("?").substr(0, 1), "S");
}

TEST_F(GdbStubTest, ASecondDebuggerIsToldTheStubIsBusy) {
  RawClient second(server_->port());
  ASSERT_TRUE(second.connected());
  const std::string got = second.receive(300);
  EXPECT_NE(got.find("$E.busy"), std::string::npos) << printable(got);
  EXPECT_TRUE(second.closed_by_peer());
  EXPECT_EQ(client_->ask("?"), "S05") << "the first one is still served";
}

// monitor stack reads the Stack_Mem symbol; the emulator's own test image has none.
TEST_F(GdbStubTest, MonitorErrorsAreErrorReplies) {
  client_.reset();
  attach()->send_packet("k");
  thread_.join();
  ends_.clear();
  start(EMU_CORE_TEST_IMAGE);
  client_->send_packet(fmt::format("qRcmd,{}", "737461636b"));  // "stack"
  const std::string got = client_->receive(300);
  const auto m = pelkin::test::search(got, R"(\$O([0-9a-f]+)#..)");
  ASSERT_TRUE(m) << printable(got);
  EXPECT_NE(from_hex_text((*m)[1]).find("Stack_Mem"), std::string::npos) << from_hex_text((*m)[1]);
  EXPECT_NE(got.find("$E01#"), std::string::npos) << printable(got);
  client_->ack();
  EXPECT_EQ(client_->ask("?"), "S05") << "the emulator goes on";
  EXPECT_EQ(client_->ask("qRcmd,6379636c6573"), "OK") << "monitor cycles";
}

}  // namespace
}  // namespace pelkin::emu::test
