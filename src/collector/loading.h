#pragma once
// The collector's entry: loads the driver (the priority library in the program
// folder, else the installed one), picks the interface generation from its version
// and runs the connection plan.
#include <string>

namespace zerlin::collector {

// The whole collection of one collecting start: loads the driver, connects to the
// registers, writes the records and upserts the fiscals register. A connect.json
// without two device slots (and a negative TCP/IP wait before slot 0) throws.
void get_atol_data();

// The priority library: the driver file in the program folder, used in place of the
// installed driver when it exists.
std::string priority_library_path();

}  // namespace zerlin::collector
