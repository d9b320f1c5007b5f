#include "platform/host.h"
#include "service/command_line.h"

int main(int argc, char** argv) {
  return zerlin::service::run_program(zerlin::platform::command_line_args(argc, argv));
}
