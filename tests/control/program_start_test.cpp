// Starting the real programs: the windowless program started directly,
// without --headless, and a master's port another program holds, which
// start-up refuses with the program's own message and then says which port
// and why on standard error.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "control/control_server.h"
#include "simulation/station.h"
#include "support/temp_folder.h"
#include "support/control_call.h"
#include "support/program_runner.h"
#include "support/station_program.h"
#include "support/udp_master.h"

namespace vak {
namespace {

using namespace std::chrono_literals;
using testing_support::CallControl;
using testing_support::ProgramRun;
using testing_support::TempFolder;

// Only keep a broken program from hanging the test; no result depends on them.
constexpr auto kStartLimit = 10s;
constexpr auto kExitLimit = 10s;
using testing_support::WindowlessProgram;  // built beside the program the tests run

// ---- the windowless program started directly ----

TEST(WindowlessProgramDirectly, RunsWithoutTheHeadlessOption) {
  TempFolder folder;
  ProgramRun program(WindowlessProgram(), folder.Path(),
                     {"--modules", "2", "--port", "0", "--control", "0", "--workdir", folder.Path(),
                      "--log-dir", folder.Path()});
  int api = 0;
  ASSERT_TRUE(program.WaitFor(
      [&] { return (api = program.AnnouncedPort("control: http://127.0.0.1:", kControlPrefix)) > 0; },
      kStartLimit))
      << program.Out() << program.Err();
  EXPECT_GT(program.AnnouncedPort("master: udp://127.0.0.1:"), 0) << program.Out();
  const auto station = CallControl(api, "GET", "/station");
  EXPECT_EQ(station.body.value("module_count", 0), 2) << station.body.dump();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(kExitLimit), 0) << program.Err();
}

TEST(WindowlessProgramDirectly, StillNeedsTheModuleCount) {
  TempFolder folder;
  ProgramRun program(WindowlessProgram(), folder.Path(), {"--port", "0"});
  EXPECT_EQ(program.WaitExit(kExitLimit), kExitOptionError);
  EXPECT_NE(program.Err().find("SimuladorBombasQuendo: "), std::string::npos) << program.Err();
  EXPECT_NE(program.Err().find("--modules"), std::string::npos) << program.Err();
  EXPECT_EQ(program.Out(), "");
}

// ---- a master's port another program holds ----

// A UDP socket on 127.0.0.1 at a free port, held for the test's length.
using HeldPort = testing_support::UdpMaster;

std::string PortDetail(int port) {
  return "udp 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(EADDRINUSE) + "\n";
}

TEST(ProgramPortTaken, WindowlessSaysTheCodeThenThePortAndTheReason) {
  HeldPort held;
  ASSERT_GT(held.Port(), 0);
  TempFolder folder;
  ProgramRun program(WindowlessProgram(), folder.Path(),
                     {"--modules", "1", "--port", std::to_string(held.Port()), "--workdir",
                      folder.Path(), "--log-dir", folder.Path()});
  EXPECT_EQ(program.WaitExit(kExitLimit), kExitStartupRefused) << program.Err();
  // The program's own line as it always was, and the detail right after it.
  const std::string expected = std::string(kMessageTitle) + ": Ocorreu um Erro - Código: 03\n" +
                               PortDetail(held.Port());
  EXPECT_NE(program.Err().find(expected), std::string::npos) << program.Err();
}

}  // namespace
}  // namespace vak
