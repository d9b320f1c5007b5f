#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/launch.h"

extern char** environ;

namespace zerlin::platform {
namespace {

bool is_batch(const std::string& p) {
  auto dot = p.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = p.substr(dot);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".bat" || ext == ".cmd";
}

}  // namespace

std::string launch_detached(const LaunchOptions& o) {
  struct stat st {};
  if (::stat(o.program.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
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
  bool batch = is_batch(o.program);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, batch ? sh.c_str() : prog.c_str(), &actions, &attr,
                         batch ? argv_batch : argv_prog, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::strerror(rc);
  return {};
}

}  // namespace zerlin::platform
