// The GDB remote stub: its protocol against a raw client, and gdb-multiarch itself against
// pelkin-sim --engine emu --gdb.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "chip_support.h"
#include "emu/gdb_server.h"

extern char** environ;

namespace pelkin::emu::test {
namespace {

// A minimal debugger end of the protocol.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send_raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
  void send_packet(const std::string& payload) {
    unsigned sum = 0;
    for (char c : payload) sum += static_cast<uint8_t>(c);
    send_raw(fmt::format("${}#{:02x}", payload, sum & 0xFF));
  }
  // Everything received within `ms` of quiet.
  std::string receive(int ms = 2000) {
    std::string out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, out.empty() ? 20000 : ms) <= 0) return out;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<size_t>(n));
      if (out.size() >= 4 && out[out.size() - 3] == '#') return out;  // a whole packet
    }
  }
  // Sends a packet and returns the payload of the reply (acknowledgements stripped).
  std::string ask(const std::string& payload) {
    send_packet(payload);
    std::string r = receive();
    const auto dollar = r.find('$');
    const auto hash = r.rfind('#');
    if (dollar == std::string::npos || hash == std::string::npos) return "<" + r + ">";
    ack();
    return r.substr(dollar + 1, hash - dollar - 1);
  }
  void ack() { send_raw("+"); }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class GdbStubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto image = chip_image("pelkin.elf");
    if (!image) GTEST_FAIL() << "no chip image";
    run_ = std::make_unique<EmuBoard>(vb::BoardConfig{}, *image);
    server_ = std::make_unique<GdbServer>(run_->emu, 0);
    thread_ = std::thread([this] { end_ = server_->serve(); });
    client_ = std::make_unique<RawClient>(server_->port());
    ASSERT_TRUE(client_->connected());
  }
  void TearDown() override {
    if (!thread_.joinable()) return;
    client_->send_packet("k");
    thread_.join();
  }

  std::unique_ptr<EmuBoard> run_;
  std::unique_ptr<GdbServer> server_;
  std::thread thread_;
  std::unique_ptr<RawClient> client_;
  GdbServer::End end_ = GdbServer::End::Disconnected;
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

  const uint32_t frame = run_->emu.address_of("Example_GFX_CreateFrame");
  EXPECT_EQ(client_->ask(fmt::format("Z0,{:x},2", frame)), "OK");
  EXPECT_EQ(client_->ask("c"), "S05");
  EXPECT_EQ(run_->emu.core().reg(15), frame);
  EXPECT_GT(run_->emu.read_u32("uwTick"), 50u);
  EXPECT_EQ(client_->ask(fmt::format("z0,{:x},2", frame)), "OK");
  EXPECT_EQ(client_->ask("s"), "S05");
  EXPECT_NE(run_->emu.core().reg(15), frame);
}

TEST_F(GdbStubTest, BadChecksumIsRefusedAndCtrlCStopsARun) {
  client_->send_raw("$g#00");
  EXPECT_EQ(client_->receive(300), "-");
  client_->send_packet("c");
  EXPECT_EQ(client_->receive(300), "+") << "acknowledged, and running";
  client_->send_raw("\x03");
  const std::string stop = client_->receive();
  EXPECT_NE(stop.find("$S02#"), std::string::npos) << stop;
  client_->ack();
}

// Runs a program and returns its standard output and error together.
std::string run_program(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += "'" + a + "' ";
  cmd += "2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "cannot run " + args[0];
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(EmuGdb, GdbMultiarchBreaksStepsAndReadsMemory) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  // pelkin-sim picks a free port and says which on its error stream.
  int err_pipe[2];
  ASSERT_EQ(::pipe(err_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  const std::string program = PELKIN_SIM_PROGRAM;
  const std::string elf = image->string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("--engine"),
                             const_cast<char*>("emu"), const_cast<char*>("--firmware"),
                             const_cast<char*>(elf.c_str()), const_cast<char*>("--gdb"),
                             const_cast<char*>("0"), nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err_pipe[1]);
  std::string line;
  char c;
  while (::read(err_pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(line, m, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << line;
  const std::string port = m[1];

  const std::string out = run_program(
      {GDB_PROGRAM, "-nx", "-batch", "-ex", "set confirm off", "-ex",
       "target remote 127.0.0.1:" + port, "-ex", "break Example_GFX_CreateFrame", "-ex",
       "continue", "-ex", "print (unsigned int)uwTick", "-ex",
       "print/x *(unsigned int *)0x40021004", "-ex", "print/x $pc", "-ex", "stepi", "-ex",
       "print/x $pc", "-ex", "x/2xw &::player", "-ex", "kill", elf});
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err_pipe[0]);

  EXPECT_TRUE(std::regex_search(out, std::regex("Breakpoint 1, .*Example_GFX_CreateFrame"))) << out;
  EXPECT_NE(out.find("$1 = 51"), std::string::npos) << "the first frame starts at tick 51\n" << out;
  EXPECT_NE(out.find("$2 = 0x1d040a"), std::string::npos) << "RCC_CFGR through the board\n" << out;
  std::smatch before, after;
  ASSERT_TRUE(std::regex_search(out, before, std::regex("\\$3 = (0x8[0-9a-f]+)"))) << out;
  ASSERT_TRUE(std::regex_search(out, after, std::regex("\\$4 = (0x8[0-9a-f]+)"))) << out;
  EXPECT_NE(before[1], after[1]) << "stepi moves on\n" << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("<player>:\\s+0x0000000[0-9a-f]\\s+0x"))) << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pelkin-sim ends when gdb kills";
}

}  // namespace
}  // namespace pelkin::emu::test
