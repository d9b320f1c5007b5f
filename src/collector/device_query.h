#pragma once
// The device query: the query steps that read one open register's identity and
// fiscal data. The connection plan writes what they read.
#include <optional>
#include <string>

#include "collector/records.h"

namespace zerlin::collector {

class Driver;

// 1 open, 0 not, nullopt otherwise; logs the connection's state with `port`.
std::optional<int> status_connect(Driver* handle, const std::optional<std::string>& port);

// The device query of an open register. A query step that fails is logged and
// leaves its values empty; the FN's health is read only with `fn_watch`. The
// connection is closed after the last step, when every value was read.
DeviceValues query_device(Driver& handle, const std::optional<std::string>& port, bool fn_watch);

}  // namespace zerlin::collector
