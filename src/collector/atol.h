#pragma once

namespace zerlin::collector {

// The whole collection of one collecting start: loads the driver, connects to the
// registers, writes the records and upserts the fiscals register.
void get_atol_data();

}  // namespace zerlin::collector
