// The game's process on Linux, looked at from outside through /proc while it runs: its own
// session, working folder, standard input, descriptors, signal state and environment; then its
// end, by exit code or by signal, and the refusals of a start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/process.hpp"
#include "platform/linux/renderer.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace nuvrek {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

// A line "Name:\tvalue" of /proc/{pid}/status.
std::string status_field(std::int64_t pid, const std::string& name) {
  std::istringstream lines(read_bytes("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return {};
}

TEST(DetachedProcess, StartsInItsOwnSessionWithOnlyTheStandardDescriptorsAndTheLaidOverEnvironment) {
  testing::TempDir dir;
  const fs::path game_dir = dir.path() / "Game Folder";
  fs::create_directories(game_dir);
  fs::create_symlink("/bin/sleep", game_dir / "game");
  // Descriptors of the launcher's that would be inherited without care: no close-on-exec.
  const int file = ::open("/dev/null", O_RDONLY);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 0);
  ASSERT_GE(sock, 0);
  // A blocked and an ignored signal must not reach the game.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  signal(SIGPIPE, SIG_IGN);
  ::setenv("NUVREK_INHERITED_MARK", "kept", 1);
  // What the launcher sets for its own toolkits when it draws on the CPU is not handed on.
  nuvrek::draw_on_cpu();
  ::setenv("NUVREK_LAUNCHER_GAME", "from-the-launcher", 1);

  // A relative program path counts from our working folder, not from the game's.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto started = start_detached_process(
      {"Game Folder/game", {"30"}, game_dir, {{"NUVREK_LAUNCHER_GAME", "quenthara"}, {"NUVREK_EXTRA", "a=b"}}});
  fs::current_path(before);
  ::close(file);
  ::close(sock);
  ASSERT_TRUE(started.ok()) << started.error();
  auto& process = **started;
  const auto pid = *process.id();
  const fs::path proc = "/proc/" + std::to_string(pid);

  EXPECT_EQ(fs::read_symlink(proc / "cwd"), game_dir);
  // sleep opens files of its own while it starts (locale data); look once it sleeps.
  for (int i = 0; i < 400 && status_field(pid, "State").rfind("S", 0) != 0; ++i) ::usleep(5000);
  std::set<std::string> fds;
  for (const auto& e : fs::directory_iterator(proc / "fd")) fds.insert(e.path().filename().string());
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink(proc / "fd" / "0"), "/dev/null");
  // Session leader of a session of its own.
  std::istringstream stat(read_bytes(proc / "stat"));
  std::string field;
  std::vector<std::string> fields;
  while (stat >> field) fields.push_back(field);
  ASSERT_GT(fields.size(), 6u);
  EXPECT_EQ(fields[5], std::to_string(pid));
  EXPECT_NE(fields[5], std::to_string(getsid(0)));
  // Signals 1 to 31 (the C library keeps two real-time signals of its own to itself).
  EXPECT_EQ(std::stoull(status_field(pid, "SigBlk"), nullptr, 16) & 0x7fffffffu, 0u);
  EXPECT_EQ(std::stoull(status_field(pid, "SigIgn"), nullptr, 16) & 0x7fffffffu, 0u);

  std::vector<std::string> env;
  std::istringstream raw(read_bytes(proc / "environ"));
  for (std::string entry; std::getline(raw, entry, '\0');) env.push_back(entry);
  EXPECT_NE(std::find(env.begin(), env.end(), "NUVREK_INHERITED_MARK=kept"), env.end());
  for (const std::string& name : nuvrek::renderer_variables())
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; }),
              0)
        << name;
  EXPECT_EQ(nuvrek::renderer_variables(), (std::vector<std::string>{"GSK_RENDERER", "GDK_DEBUG"}));
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) { return e.rfind("NUVREK_LAUNCHER_GAME=", 0) == 0; }),
            1);
  ASSERT_GE(env.size(), 2u);
  EXPECT_EQ(env[env.size() - 2], "NUVREK_LAUNCHER_GAME=quenthara");
  EXPECT_EQ(env.back(), "NUVREK_EXTRA=a=b");

  ::kill(static_cast<pid_t>(pid), SIGTERM);
  EXPECT_EQ(process.wait(), std::nullopt);  // ended by a signal: no exit code
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
}

TEST(DetachedProcess, ReportsTheExitCode) {
  testing::TempDir dir;
  for (const int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    auto p = start_detached_process({"/bin/sh", {"-c", "exit " + std::to_string(code)}, dir.path(), {}});
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ((*p)->wait(), code);
  }
}

TEST(DetachedProcess, KillAndWaitEndsTheProcessAndWhatItStartedInItsGroup) {
  testing::TempDir dir;
  const fs::path child_pid = dir.path() / "child";
  // A shell that starts a child of its own in its group, then waits.
  auto p = start_detached_process(
      {"/bin/sh", {"-c", "sleep 60 & echo $! > '" + child_pid.string() + "'; wait"}, dir.path(), {}});
  ASSERT_TRUE(p.ok()) << p.error();
  const auto pid = static_cast<pid_t>(*(*p)->id());
  for (int i = 0; i < 1000 && read_bytes(child_pid).empty(); ++i) ::usleep(5000);
  const pid_t child = std::stoi(read_bytes(child_pid));
  ASSERT_EQ(::kill(child, 0), 0);

  (*p)->kill_and_wait();
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
  // The child, reparented to the system's reaper, is ended; it may linger briefly unreaped.
  for (int i = 0; i < 1000 && ::kill(child, 0) == 0 && status_field(child, "State").rfind("Z", 0) != 0; ++i)
    ::usleep(5000);
  EXPECT_TRUE(::kill(child, 0) != 0 || status_field(child, "State").rfind("Z", 0) == 0);
}

TEST(DetachedProcess, AStartThatCannotHappenFailsWithTheSystemsText) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "not-executable") << "#!/bin/sh\n";
  struct Case {
    const char* name;
    ProcessSpec spec;
    std::string text;
  } cases[] = {
      {"no such program", {dir.path() / "missing", {}, dir.path(), {}}, "No such file or directory (os error 2)"},
      {"not executable", {dir.path() / "not-executable", {}, dir.path(), {}}, "Permission denied (os error 13)"},
      {"no such folder", {"/bin/true", {}, dir.path() / "gone", {}}, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = start_detached_process(c.spec);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error(), c.text);
  }
}

}  // namespace
}  // namespace nuvrek
