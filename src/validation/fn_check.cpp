/*
 * Defines fn_check_process, which returns at once and leaves the ServiceState untouched.
 */
#include "validation/fn_check.h"

namespace zerlin::validation {

void fn_check_process(const std::string&, const std::string&, const std::string&, ServiceState&) {}

}  // namespace zerlin::validation
