#pragma once
// Private to validation: the other rooms' functions that the checks call, as
// validation/testing.h may have replaced them. Both are always set.
#include "validation/testing.h"

namespace zerlin::validation {

const Outside& outside();

}  // namespace zerlin::validation
