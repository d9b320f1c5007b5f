#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <thread>

#include "platform/service_host.h"

namespace zerlin::platform {

Status run_service_dispatcher(const ServiceIdentity&, ServiceApp&) {
  return Status(Errc::unsupported, "no service manager on this system");
}

namespace {
int g_wake_fd = -1;  // write end of the self-pipe

extern "C" void on_stop_signal(int sig) {
  // Only async-signal-safe work here: hand the signal to the waiting thread.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(g_wake_fd, &b, 1);
  errno = saved;
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_in_foreground(ServiceApp& app) {
  // Whichever thread a signal lands on, the handler only writes to a pipe; this
  // thread reads it and makes the stop request, which may log and signal freely.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 1;
  g_wake_fd = fds[1];
  struct sigaction sa {}, old_pipe{};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A console that goes away (`run | head -1`, a closed terminal) must not end the
  // run: a write to it fails with EPIPE instead, which the console echo drops.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);

  RunOutcome outcome = 0;
  std::thread service([&] {
    app.construct();
    outcome = app.run();
    unsigned char done = 0;  // the run is over
    [[maybe_unused]] auto n = ::write(fds[1], &done, 1);
  });
  // A stop request held while the process started is taken now, by this thread (the
  // service thread, started with them held, keeps them held).
  const sigset_t held = stop_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
  for (;;) {
    unsigned char b = 0;
    ssize_t n = ::read(fds[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 0) break;
    app.stop();
  }
  service.join();
  // The run is over: a stop request now has nothing left to stop, and must not turn
  // the process's end (its exit code) into a death by the signal.
  ::sigaction(SIGINT, &ignore, nullptr);
  ::sigaction(SIGTERM, &ignore, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  g_wake_fd = -1;
  ::close(fds[0]);
  ::close(fds[1]);
  // A run that ended with an error exits non-zero, so that a unit's Restart=on-failure acts.
  return static_cast<int>(outcome);
}

void report_stop_pending() {}
void write_started_event(const std::string&) {}

namespace {
Status unsupported() { return Status(Errc::unsupported, "service administration needs the Windows service manager"); }
}  // namespace

Status install_service(const ServiceIdentity&, const std::string&) { return unsupported(); }
Status remove_service(const std::string&) { return unsupported(); }
Status start_service(const std::string&) { return unsupported(); }
Status stop_service(const std::string&) { return unsupported(); }
Result<std::string> query_service_state(const std::string&) { return unsupported(); }

}  // namespace zerlin::platform
