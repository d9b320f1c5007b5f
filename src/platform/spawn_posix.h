#pragma once
// How this service starts a program on POSIX: posix_spawn with the program in its
// own process group (a Ctrl+C or a group kill meant for one is not the other's), the
// default handling of every signal (one the service ignores, such as SIGPIPE, would
// stay ignored across exec) and none blocked (the service blocks its stop signals).
// The caller adds its file actions, in the order they run in the child.
#include <signal.h>
#include <spawn.h>

namespace zerlin::platform::internal {

class Spawn {
 public:
  Spawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes_, 0);
  }
  ~Spawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  Spawn(const Spawn&) = delete;
  Spawn& operator=(const Spawn&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }

  // posix_spawn's result: 0, or the errno value of a failed start.
  int run(pid_t& pid, const char* path, char* const argv[], char* const envp[]) {
    return ::posix_spawn(&pid, path, &actions_, &attributes_, argv, envp);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace zerlin::platform::internal
