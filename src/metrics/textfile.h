#pragma once
// The monitoring file: what the service knows, as Prometheus text exposition
// format 0.0.4, for a textfile collector (windows_exporter, node_exporter) or a
// Zabbix agent to read. This header renders and writes; metrics/facts.h says
// what is fed and when the file is written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zerlin::metrics {

inline constexpr const char* textfile_name = "zerlin_service.prom";

// The last validation outcome of a fiscals entry.
enum class Outcome { confirmed, mismatch, unverifiable };

// One register's facts; what is unknown stays empty and its sample is left out.
struct RegisterFacts {
  std::string serial;
  std::optional<std::string> fn_serial, model, inn, rnm;
  // Unix seconds.
  std::optional<std::int64_t> last_collection, fn_validity_end, last_confirmed, oldest_unsent;
  std::optional<bool> collection_succeeded;
  std::optional<Outcome> outcome;
  std::optional<std::int64_t> unverified_seconds;
  // With the FN watch on.
  std::optional<std::int64_t> unsent_documents, registrations_remain;
  std::vector<std::pair<std::string, bool>> fn_flags;  // flag name, set
};

struct Snapshot {
  std::string version;
  bool up = true;  // false once the run has ended
  std::optional<std::int64_t> start_time;  // Unix seconds
  std::optional<std::int64_t> run_mode;
  std::vector<RegisterFacts> registers;
  std::uint64_t notices_sent = 0, notices_failed = 0;
  std::optional<std::uint64_t> notices_kept;
  // Driver calls that ended in a fault of the driver host, by cause.
  std::map<std::string, std::uint64_t> driver_faults;
};

// The causes the driver-fault counter always shows, 0 until one happens.
inline constexpr const char* driver_fault_causes[] = {"crash", "abort", "exit", "killed", "timeout", "protocol"};

// A label value as the format writes it between quotes: '\' as "\\", '"' as
// "\"", a line break as "\n".
std::string escape_label_value(std::string_view value);

// Whether `value` can be a label value: UTF-8 without NUL.
bool usable_label_value(std::string_view value);

// The file's text: every family with # HELP and # TYPE, samples grouped by
// family, ending with a line break. A register whose label values cannot be
// written is left out; its serial goes to `left_out` (when given).
std::string render(const Snapshot& s, std::vector<std::string>* left_out = nullptr);

// Writes `text` as `textfile_name` in `folder`: a temporary beside it that does
// not end in ".prom" (a collector reading the folder skips it), renamed over the
// file. A reader sees the old file or the new one, never a part.
platform::Status write_textfile(const std::string& folder, std::string_view text);

}  // namespace zerlin::metrics
