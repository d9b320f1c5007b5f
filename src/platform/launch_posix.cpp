#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/launch.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace zerlin::platform {
namespace {

using internal::Spawn;

// Waits for the program on a thread of its own, so that it never lingers as a
// zombie while the service runs. Only this pid is waited for: waitpid(-1) or an
// ignored SIGCHLD would also take the exit status of children that others in this
// process (a driver, libcurl) wait for; polling with WNOHANG would leave the zombie
// until the next poll, which can be the next validation cycle, hours later.
void reap_when_it_ends(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the program still runs; its entry stays until the service ends.
  }
}

}  // namespace

Status launch_detached(const LaunchOptions& o) {
  struct stat st {};
  if (::stat(o.program.c_str(), &st) != 0) return status_from_errno(errno);
  if (!S_ISREG(st.st_mode))
    return Status(S_ISDIR(st.st_mode) ? Errc::is_a_directory : Errc::invalid_argument, "not a regular file");
  const bool batch = is_batch_script(o.program);
  if (batch) {
    if (Status s = check_batch_script_path(o.program); !s.ok()) return s;
  }

  Spawn spawn;
  // The child changes folder itself, so this process's working folder stays untouched.
  posix_spawn_file_actions_addchdir_np(spawn.actions(), o.working_directory.c_str());
  // Nothing of the service's reaches the program but its standard streams: the log
  // files (std::ofstream cannot open with O_CLOEXEC), the driver's ports and any
  // descriptor another library opened are closed in the child before it starts.
  posix_spawn_file_actions_addclosefrom_np(spawn.actions(), STDERR_FILENO + 1);

  // Here a batch script is a shell script; it is run by the shell, like cmd.exe runs it
  // on Windows. The path is one argument and never parsed.
  std::string sh = "/bin/sh";
  std::string prog = o.program;
  char* argv_batch[] = {sh.data(), prog.data(), nullptr};
  char* argv_prog[] = {prog.data(), nullptr};
  pid_t pid = 0;
  int rc = spawn.run(pid, batch ? sh.c_str() : prog.c_str(), batch ? argv_batch : argv_prog, environ);
  if (rc != 0) return status_from_errno(rc);
  reap_when_it_ends(pid);
  return {};
}

}  // namespace zerlin::platform
