#pragma once
// The device query: the query steps that read one open register's identity and
// fiscal data, then its device record and its fiscals entry.
#include <optional>
#include <string>

namespace zerlin::collector {

class Driver;

// 1 open, 0 not, nullopt otherwise; logs the connection's state with `port`.
std::optional<int> status_connect(Driver* handle, const std::optional<std::string>& port);

// The device query of an open register. Throws when the fiscals register cannot be
// upserted (serial numbers not read).
void get_date_kkt(Driver& handle, const std::optional<std::string>& port,
                  const std::optional<std::string>& installed_version);

}  // namespace zerlin::collector
