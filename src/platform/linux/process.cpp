// The game's process on Linux: posix_spawn as a new session, working folder set in the child,
// standard input from /dev/null, every descriptor above 2 closed before the program runs, and
// its end learnt through a pidfd.
#include "platform/linux/process.hpp"

#include <fcntl.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX's signal sets and kill() are declared here
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/posix_file.hpp"
#include "platform/linux/renderer.hpp"

extern char** environ;

namespace nuvrek {

namespace {

class LinuxProcess final : public DetachedProcess {
 public:
  LinuxProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~LinuxProcess() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  std::optional<std::int64_t> id() const override { return pid_; }

  std::optional<std::int32_t> wait() override {
    siginfo_t info{};
    int rc;
    if (pidfd_ >= 0) {
      do rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED);
      while (rc < 0 && errno == EINTR);
    } else {
      do rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
      while (rc < 0 && errno == EINTR);
    }
    if (rc < 0 || info.si_code != CLD_EXITED) return std::nullopt;
    return static_cast<std::int32_t>(info.si_status);
  }

  void kill_and_wait() override {
    // It leads a process group of its own (the group of its new session), and until it is waited
    // for, its pid cannot be reused: the group is still the one it leads.
    if (::kill(-pid_, SIGKILL) != 0) (void)::kill(pid_, SIGKILL);
    (void)wait();
  }

 private:
  pid_t pid_;
  int pidfd_;  // -1 on kernels without pidfds: then the pid is waited for
};

// The launcher's environment, without what it set for its own toolkits, with the variables the
// launch asks for laid over it.
std::vector<std::string> child_environment(const ProcessSpec& spec) {
  std::vector<std::string> out;
  for (std::string& entry : environment_for_programs(environ)) {
    const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [n, v] : spec.env) replaced = replaced || n == name;
    if (!replaced) out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : spec.env) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<std::unique_ptr<DetachedProcess>> start_detached_process(const ProcessSpec& spec) {
  std::error_code ec;
  // The child changes folder before the program is looked up, so a relative path would be
  // taken from the install folder instead of from ours.
  const std::filesystem::path program = std::filesystem::absolute(spec.program, ec);
  if (ec) return fail(os_error_text(ec.value()));

  SpawnSetup s;
  // Its own session: no terminal signals from ours, and it outlives us.
  short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setflags(&s.attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);    // whatever this thread blocks
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);  // and whatever we ignore
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&s.actions, spec.current_dir.c_str());
  // Nothing of the launcher's beyond standard output and error: not the bridge's socket, not
  // the webviews' pipes, whether or not their owners set close-on-exec.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
  if (rc != 0) return fail(os_error_text(rc));

  std::vector<std::string> argv_texts{program.string()};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_texts = child_environment(spec);
  std::vector<char*> argv = pointers(argv_texts), envp = pointers(env_texts);

  pid_t pid = -1;
  rc = posix_spawn(&pid, argv_texts[0].c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));

  // Until it is waited for, the child's pid cannot be reused, so this names our child.
  // (glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, hence the system call.)
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return std::unique_ptr<DetachedProcess>(std::make_unique<LinuxProcess>(pid, pidfd));
}

}  // namespace nuvrek
