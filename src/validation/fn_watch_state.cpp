#include "validation/fn_watch_state.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "base/program.h"
#include "base/timestamp.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/json_text.h"
#include "settings/store.h"
#include "validation/fn_watch.h"

namespace zerlin::validation {
using settings::Document;
namespace fs = std::filesystem;

namespace {

std::optional<std::string> last_given(const Document& sent, const std::string& serial, const std::string& key) {
  auto reg = sent.find(serial);
  if (reg == sent.end() || !reg->is_object()) return std::nullopt;
  auto it = reg->find(key);
  if (it == reg->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The state of `registers` in `bytes`; nothing when the text is not a state file
// (a byte-order mark, malformed JSON, or another shape).
std::optional<Document> parse_warnings_sent(const std::string& bytes, const std::set<std::string>& registers,
                                            bool* left_out) {
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return std::nullopt;
  // Registers not asked for are dropped at their key, before their value is built:
  // the object's member look-up is linear, so building them all would be quadratic.
  Document doc = Document::parse(
      bytes,
      [&](int depth, nlohmann::detail::parse_event_t event, Document& parsed) {
        if (event != nlohmann::detail::parse_event_t::key || !parsed.is_string()) return true;
        const std::string& key = parsed.get_ref<const std::string&>();
        // Within a register only the warnings this service gives: a register of
        // many other keys would be as quadratic as many registers.
        if (depth == 2) return fn_warning_key(key);
        if (depth != 1 || registers.count(key) > 0) return true;
        if (left_out) *left_out = true;
        return false;
      },
      false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  for (const auto& entry : doc) {
    if (!entry.is_object()) return std::nullopt;
    for (const auto& value : entry)
      if (!value.is_string()) return std::nullopt;
  }
  return doc;
}

}  // namespace

Document read_fn_warnings_sent(const std::set<std::string>& registers, bool repair, bool* left_out) {
  const std::string path = platform::join_path(program_folder(), fn_warnings_sent_name);
  std::error_code ec;
  if (!fs::exists(platform::to_path(path), ec)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return Document::object();
    throw settings::StoreError(platform::status_from_error_code(ec, "cannot open '" + path + "'").message());
  }
  // A file that is there and cannot be read is not an empty state: written over, it
  // would give every warning again. The caller goes without this round.
  auto bytes = platform::read_file(path);
  if (!bytes.ok()) {
    if (bytes.code() == platform::Errc::not_found) return Document::object();
    throw settings::StoreError(bytes.message());
  }
  // Unusable: warnings are given as if none had been, rather than never again.
  if (auto doc = parse_warnings_sent(*bytes, registers, left_out)) return std::move(*doc);
  bytes = std::string();
  if (repair) {
    settings::keep_malformed_copy(program_folder(), fn_warnings_sent_name);
    write_fn_warnings_sent(Document::object());
  }
  return Document::object();
}

std::optional<std::string> fn_warning_held_until(const Document& sent, const std::string& serial, const FnWarning& w,
                                                 std::int64_t repeat_hours, const std::string& now) {
  const auto now_at = parse_timestamp(now);
  if (!now_at || repeat_hours <= 0) return std::nullopt;
  std::optional<std::int64_t> until;
  for (const std::string& key : w.keys) {
    const auto last = last_given(sent, serial, key);
    const auto last_at = last ? parse_timestamp(*last) : std::nullopt;
    // Never given, or given "later than now" (the clock was set back): due now.
    if (!last_at || *last_at > *now_at) return std::nullopt;
    // Any time the file holds, however far back, and any `repeat_hours`: the sum is
    // capped, never overflowed.
    const std::int64_t step = repeat_hours > INT64_MAX / 3600 ? INT64_MAX : repeat_hours * 3600;
    const std::int64_t next = *last_at > INT64_MAX - step ? INT64_MAX : *last_at + step;
    if (next <= *now_at) return std::nullopt;
    until = until ? std::min(*until, next) : next;
  }
  if (!until) return std::nullopt;
  return format_timestamp(*until);
}

void write_fn_warnings_sent(const Document& sent) { settings::write_json_file(sent, fn_warnings_sent_name); }

}  // namespace zerlin::validation
