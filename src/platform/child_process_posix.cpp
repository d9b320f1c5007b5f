#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/host.h"
#include "platform/spawn_posix.h"

extern char** environ;

namespace zerlin::platform {
namespace {

Status errno_status(const std::string& context, int err = errno) {
  return Status(err == ENOENT ? Errc::not_found : err == EACCES ? Errc::access_denied : Errc::other,
                context + ": " + std::strerror(err) + " (errno " + std::to_string(err) + ")");
}

// The descriptor the child finds its channel on.
constexpr int kChildChannelFd = 3;

#if defined(__linux__)
// The death signal of a child that leads its own group: a real-time signal that no
// library gives a meaning to, taken by a handler that kills the group.
const int kGroupDeathSignal = SIGRTMIN + 2;

extern "C" void end_own_group(int) { ::kill(0, SIGKILL); }
#endif

}  // namespace

struct ChildProcess::Impl {
  pid_t pid = -1;
  int fd = -1;
  std::optional<ChildEnd> end;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
  if (!impl_->end) {
    kill();
    (void)wait_for(std::chrono::milliseconds(-1));
  }
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::string& program,
                                                          const std::vector<std::string>& args) {
  // Opened here, so that a system without it fails with its name, not the program's.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return errno_status("open /dev/null");
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    Status failed = errno_status("socketpair");
    ::close(null_fd);
    return failed;
  }
  std::vector<std::string> texts;
  texts.push_back(program);
  texts.insert(texts.end(), args.begin(), args.end());
  texts.push_back(std::to_string(kChildChannelFd));
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  // posix_spawn, not fork: the child shares the service's memory until it runs the
  // program, so nothing of the parent's address space is copied for every collection.
  internal::Spawn spawn;
  // The channel first (a dup2 onto itself clears its close-on-exec flag), then the
  // standard streams on /dev/null: drivers print. Then nothing else of the parent's
  // (log files, sockets) stays open in the child.
  posix_spawn_file_actions_t* a = spawn.actions();
  int rc = posix_spawn_file_actions_adddup2(a, fds[1], kChildChannelFd);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(a, null_fd, stream);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(a, kChildChannelFd + 1);
  // Its own process group (Spawn): whatever it starts is ended with it.
  pid_t pid = -1;
  if (rc == 0) rc = spawn.run(pid, program.c_str(), argv.data(), environ);
  ::close(null_fd);
  if (rc != 0) {
    Status failed = errno_status("posix_spawn " + program, rc);
    ::close(fds[0]);
    ::close(fds[1]);
    return failed;
  }
  ::close(fds[1]);
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->fd = fds[0];
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

Status ChildProcess::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(impl_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_status("write to the child process");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

ChildProcess::Read ChildProcess::read_some(char* buffer, std::size_t size, std::size_t& got,
                                           std::chrono::steady_clock::time_point deadline,
                                           const std::function<bool()>& stop) {
  using namespace std::chrono;
  constexpr milliseconds kSlice(25);
  got = 0;
  for (;;) {
    if (stop && stop()) return Read::stopped;
    const auto now = steady_clock::now();
    if (now >= deadline) return Read::timed_out;
    const auto left = duration_cast<milliseconds>(deadline - now) + milliseconds(1);
    pollfd p{impl_->fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Read::failed;
    }
    if (r == 0) {
      // Ended, though something it started may still hold the channel open.
      if (wait_for(milliseconds(0))) return Read::closed;
      continue;
    }
    ssize_t n = ::recv(impl_->fd, buffer, size, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno == ECONNRESET ? Read::closed : Read::failed;
    }
    if (n == 0) return Read::closed;
    got = static_cast<size_t>(n);
    return Read::data;
  }
}

void ChildProcess::close_channel() {
  if (impl_->fd >= 0) ::close(impl_->fd);
  impl_->fd = -1;
}

void ChildProcess::kill() {
  // The group: the child and whatever it started (the leader's id stays reserved
  // until it is reaped, so the group cannot be another's).
  if (!impl_->end && impl_->pid > 0) ::kill(-impl_->pid, SIGKILL);
}

std::optional<ChildEnd> ChildProcess::wait_for(std::chrono::milliseconds d) {
  using namespace std::chrono;
  if (impl_->end) return impl_->end;
  const bool forever = d.count() < 0;
  const auto deadline = steady_clock::now() + (forever ? milliseconds(0) : d);
  for (;;) {
    siginfo_t info{};
    // Seen ended but not yet reaped, so that its group can still be named.
    int r = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT | (forever ? 0 : WNOHANG));
    if (r == 0 && info.si_pid == impl_->pid) {
      // What the child started goes with it.
      ::kill(-impl_->pid, SIGKILL);
      int status = 0;
      while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
      }
      ChildEnd end;
      if (WIFSIGNALED(status)) {
        end.how = ChildEnd::How::signal;
        end.code = static_cast<std::uint32_t>(WTERMSIG(status));
      } else {
        end.code = static_cast<std::uint32_t>(WEXITSTATUS(status));
      }
      impl_->end = end;
      return end;
    }
    if (r < 0 && errno != EINTR) {
      // Reaped elsewhere (should not happen): nothing more can be learnt.
      impl_->end = ChildEnd{ChildEnd::How::exit_code, 0};
      return impl_->end;
    }
    if (!forever && steady_clock::now() >= deadline) return std::nullopt;
    if (!forever) ::usleep(200);
  }
}

std::string ChildEnd::code_text() const {
  return how == How::signal ? signal_name(static_cast<int>(code)) : std::to_string(code);
}

std::uint32_t ChildProcess::id() const { return static_cast<std::uint32_t>(impl_->pid); }

std::optional<ChildChannel> ChildChannel::from_argument(const std::string& argument) {
  if (argument.empty() || argument.size() > 9 || argument.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
#if defined(__linux__)
  // Dies with the thread that started it. A parent gone before this line has closed
  // the other end of the channel, and the child ends at its first read or write.
  // A process that the code in the child forks inherits no death signal: the leader
  // of its own group takes the whole group down instead.
  int death_signal = SIGKILL;
  if (getpgrp() == getpid()) {
    struct sigaction sa {};
    sa.sa_handler = end_own_group;
    sigemptyset(&sa.sa_mask);
    if (sigaction(kGroupDeathSignal, &sa, nullptr) == 0) death_signal = kGroupDeathSignal;
  }
  prctl(PR_SET_PDEATHSIG, death_signal);
#endif
  const int fd = std::stoi(argument);
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return std::nullopt;
  // Nothing the driver starts inherits the channel.
  fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return ChildChannel(fd);
}

bool ChildChannel::read_exact(char* buffer, std::size_t size) {
  const int fd = static_cast<int>(handle_);
  while (size > 0) {
    ssize_t n = ::read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ChildChannel::write_all(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void take_default_crash_handling() {
  // A sanitizer's or debugger's handler would turn a crash into an exit code.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);
}

void quick_exit_process(int code) { _exit(code); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

Result<std::string> own_program_for_child() {
#if defined(__linux__)
  return std::string("/proc/self/exe");
#else
  return executable_path();
#endif
}

void take_default_child_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGKILL: return "SIGKILL";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace zerlin::platform
