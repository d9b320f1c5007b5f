// Runs the cash-server log scan on one file, as the correlation check does, and
// prints the FN found for the serial.
//   zerlin_scan_cli <file> <serial> [serial key] [fn key]
#include <cstdio>
#include <exception>

#include "validation/log_scan.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <file> <serial> [serial key] [fn key]\n", argv[0]);
    return 2;
  }
  try {
    auto fn = zerlin::validation::find_fn_in_log(argv[1], argc > 3 ? argv[3] : "serialNumber=",
                                                 argc > 4 ? argv[4] : "fnNumber=", std::string(argv[2]));
    if (!fn) {
      std::printf("not found\n");
      return 1;
    }
    std::printf("%s\n", fn->c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
}
