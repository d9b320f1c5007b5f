#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/service_host.h"

namespace zerlin::platform {

int run_service_dispatcher(const ServiceIdentity&, ServiceApp&, std::string* error) {
  if (error) *error = "no service manager on this system";
  return -1;
}

int run_in_foreground(ServiceApp& app) {
  // Signals are taken by sigwait on this thread, never in a handler, so that the
  // stop request may log and signal freely.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);  // the service thread's "run is over"
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  pthread_t waiter = pthread_self();
  std::thread service([&] {
    app.construct();
    app.run();
    pthread_kill(waiter, SIGUSR2);
  });
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGUSR2) break;
    app.stop();
  }
  service.join();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  return 0;
}

void report_stop_pending() {}
void write_started_event(const std::string&) {}

namespace {
std::string unsupported() { return "service administration needs the Windows service manager"; }
}  // namespace

std::string install_service(const ServiceIdentity&, const std::string&) { return unsupported(); }
std::string remove_service(const std::string&) { return unsupported(); }
std::string start_service(const std::string&) { return unsupported(); }
std::string stop_service(const std::string&) { return unsupported(); }
std::string query_service_state(const std::string&, bool* ok) {
  if (ok) *ok = false;
  return unsupported();
}

}  // namespace zerlin::platform
