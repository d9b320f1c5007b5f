#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/launch.h"

extern char** environ;

namespace zerlin::platform {

Status launch_detached(const LaunchOptions& o) {
  struct stat st {};
  if (::stat(o.program.c_str(), &st) != 0) return status_from_errno(errno);
  if (!S_ISREG(st.st_mode))
    return Status(S_ISDIR(st.st_mode) ? Errc::is_a_directory : Errc::invalid_argument, "not a regular file");
  const bool batch = is_batch_script(o.program);
  if (batch) {
    if (Status s = check_batch_script_path(o.program); !s.ok()) return s;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes folder itself, so this process's working folder stays untouched.
  posix_spawn_file_actions_addchdir_np(&actions, o.working_directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a Ctrl+C meant for the service does not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  // Here a batch script is a shell script; it is run by the shell, like cmd.exe runs it
  // on Windows. The path is one argument and never parsed.
  std::string sh = "/bin/sh";
  std::string prog = o.program;
  char* argv_batch[] = {sh.data(), prog.data(), nullptr};
  char* argv_prog[] = {prog.data(), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, batch ? sh.c_str() : prog.c_str(), &actions, &attr,
                         batch ? argv_batch : argv_prog, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return status_from_errno(rc);
  return {};
}

}  // namespace zerlin::platform
