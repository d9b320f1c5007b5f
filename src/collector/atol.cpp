#include "collector/atol.h"

namespace zerlin::collector {

void get_atol_data() {}

}  // namespace zerlin::collector
