/*
 * Makes the POSIX rules the default for path calls naming no style.
 */
#include "platform/path.h"

namespace zerlin::platform {

PathStyle native_path_style() { return PathStyle::posix; }

}  // namespace zerlin::platform
