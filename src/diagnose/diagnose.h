#pragma once
// `zerlin-service diagnose`: what the service would see in its program folder.
#include <ostream>

namespace zerlin::diagnose {

// Prints what the service would see in its program folder (settings, driver,
// ports, host identifiers, cash-server logs, fiscals register, credentials key
// source) and changes no file: it must run before the log channels are set up, so
// that their lines stay in memory. Returns 0 when everything the service needs was
// found, 1 otherwise (the last line lists why).
int print_diagnosis(std::ostream& out);

}  // namespace zerlin::diagnose
