#include "collector/driver_host.h"
#include "platform/host.h"
#include "service/command_line.h"

int main(int argc, char** argv) {
  auto args = zerlin::platform::command_line_args(argc, argv);
  // The driver host touches no settings and no log: it only serves its channel.
  if (zerlin::collector::is_driver_host_command(args)) zerlin::collector::run_driver_host(args);
  return zerlin::service::run_program(args);
}
