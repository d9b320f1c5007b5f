#pragma once
// The collector's entry: loads the driver (the priority library in the program
// folder, else the installed one), picks the interface generation from its version
// and runs the connection plan.
#include <string>

#include "collector/driver.h"

namespace zerlin::collector {

// What a driver's version string selects, for the collection and for diagnose.
struct VersionChoice {
  enum class Verdict {
    generation,        // `generation` is the one to use
    too_few_parts,     // fewer than three parts: the collection ends at once
    not_four_numbers,  // the collection goes on with the 10.8 handle; `why` says what is wrong
  };
  Verdict verdict = Verdict::generation;
  Generation generation = Generation::v10_8;
  std::string why;
};

// The version split at ".": four parts, each a decimal whole number (a sign and
// blanks around it allowed) of any length, leading zeros included, compared by
// value. 10.9 and later of major version 10 select generation 10.9, any other 10.8.
VersionChoice choose_generation(const std::string& version);

// The whole collection of one collecting start: loads the driver, connects to the
// registers, writes the records and upserts the fiscals register. A connect.json
// without two device slots (and a negative TCP/IP wait before slot 0) throws.
void get_atol_data();

// The priority library: the driver file in the program folder, used in place of the
// installed driver when it exists.
std::string priority_library_path();

}  // namespace zerlin::collector
