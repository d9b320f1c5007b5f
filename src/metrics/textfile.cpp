/*
 * Turns a snapshot of facts into Prometheus text and, as a separate step, puts finished text into
 * a folder. Rendering first picks the registers whose label texts can be written, then hands that
 * one list to the section writers, which append to a single string through a shared Writer. The
 * order of those calls is the order of the families in the output. A family's header has to go out
 * once, directly before its samples, so families built from optional values hold it back until a
 * value turns up.
 */
#include "metrics/textfile.h"

#include <filesystem>
#include <functional>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace zerlin::metrics {
namespace {

// Text for the `outcome` label. The return after the switch covers a value outside the
// enumerators, which a C++ enum can hold.
const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::confirmed: return "confirmed";
    case Outcome::mismatch: return "mismatch";
    case Outcome::unverifiable: return "unverifiable";
  }
  return "unverifiable";
}

// The samples each register with an outcome gets, in this order. A new enumerator needs an entry
// here as well as a case in outcome_name, or no sample of it is written.
constexpr Outcome kOutcomes[] = {Outcome::confirmed, Outcome::mismatch, Outcome::unverifiable};

// Appends to a string it does not own, so that string must outlive it. It keeps no record of what
// was written: calling `family` once per name, before the first sample, is up to the caller.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  // `help` goes out unescaped, so it must hold no line break and no backslash.
  void family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }

  using Labels = std::initializer_list<std::pair<const char*, std::string_view>>;
  // Braces appear only when there are labels: no labels and the value 1 give `name 1`, one label
  // gives `name{key="v"} 1`. Values are escaped here, so callers pass them raw; escaping them
  // earlier would double the backslashes.
  void sample(const char* name, Labels labels, std::int64_t value) {
    out_ += name;
    if (labels.size()) {
      out_ += '{';
      bool first = true;
      for (const auto& [key, v] : labels) {
        if (!first) out_ += ',';
        first = false;
        out_ += key;
        out_ += "=\"";
        out_ += escape_label_value(v);
        out_ += '"';
      }
      out_ += '}';
    }
    out_ += ' ';
    out_ += std::to_string(value);
    out_ += '\n';
  }

 private:
  std::string& out_;
};

// One per-register family: its header, then a sample for each register that has
// the value. A family no register has is left out whole.
template <class Get>
void per_register(Writer& w, const std::vector<const RegisterFacts*>& regs, const char* name, const char* type,
                  const char* help, Get get) {
  // Stays false until a register has a value, and that register writes the header. With the values
  // none, 5, 7 the first register is skipped, the second writes header and sample, the third a
  // sample alone.
  bool any = false;
  for (const RegisterFacts* r : regs) {
    const std::optional<std::int64_t> v = get(*r);
    if (!v) continue;
    if (!any) w.family(name, type, help);
    any = true;
    w.sample(name, {{"serial", r->serial}}, *v);
  }
}

// One unusable text leaves out the whole register, because invalid bytes in one label would spoil
// the text for its reader. Absent optional texts pass. An empty serial does not, since the serial
// is what keeps one register's samples apart from another's.
bool label_texts_usable(const RegisterFacts& r) {
  for (const auto* v : {&r.fn_serial, &r.model, &r.inn, &r.rnm})
    if (*v && !usable_label_value(**v)) return false;
  for (const auto& [flag, set] : r.fn_flags)
    if (!usable_label_value(flag)) return false;
  return usable_label_value(r.serial) && !r.serial.empty();
}

}  // namespace

// Going byte by byte holds for UTF-8, because the bytes of a multi-byte character are all 0x80 or
// above and cannot be mistaken for a quote, backslash or line break. The text a"b\c becomes
// a\"b\\c.
std::string escape_label_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

bool usable_label_value(std::string_view value) {
  return value.find('\0') == std::string_view::npos && is_valid_utf8(value);
}

namespace {

// The registers whose label texts can all be written; the others' serials go to `left_out`.
std::vector<const RegisterFacts*> labelled_registers(const Snapshot& s, std::vector<std::string>* left_out) {
  // These point into `s.registers`, so the list is valid only while the snapshot lives and its
  // registers are not changed.
  std::vector<const RegisterFacts*> regs;
  for (const RegisterFacts& r : s.registers) {
    if (label_texts_usable(r))
      regs.push_back(&r);
    else if (left_out)
      left_out->push_back(r.serial);
  }
  return regs;
}

void write_service(Writer& w, const Snapshot& s) {
  w.family("zerlin_service_info", "gauge", "The service's version; always 1.");
  w.sample("zerlin_service_info", {{"version", s.version}}, 1);
  w.family("zerlin_service_up", "gauge",
           "1 while the service runs, 0 once its run has ended; a file that stops changing tells of a process gone.");
  w.sample("zerlin_service_up", {}, s.up ? 1 : 0);
  if (s.start_time) {
    w.family("zerlin_service_start_time_seconds", "gauge", "When the service started, Unix time.");
    w.sample("zerlin_service_start_time_seconds", {}, *s.start_time);
  }
  if (s.run_mode) {
    w.family("zerlin_service_run_mode", "gauge", "service.updater_mode at this start (1, 2, 333 or another).");
    w.sample("zerlin_service_run_mode", {}, *s.run_mode);
  }
}

// An unknown text is written as an empty label value, which Prometheus treats like a missing
// label, so the register still gets its sample. The early return keeps a header from standing
// without samples.
void write_register_info(Writer& w, const std::vector<const RegisterFacts*>& regs) {
  if (regs.empty()) return;
  w.family("zerlin_register_info", "gauge", "A cash register with its FN serial, model, INN and RNM; always 1.");
  auto text = [](const std::optional<std::string>& v) -> std::string_view { return v ? std::string_view(*v) : ""; };
  for (const RegisterFacts* r : regs)
    w.sample("zerlin_register_info",
             {{"serial", r->serial},
              {"fn_serial", text(r->fn_serial)},
              {"model", text(r->model)},
              {"inn", text(r->inn)},
              {"rnm", text(r->rnm)}},
             1);
}

void write_validation_outcomes(Writer& w, const std::vector<const RegisterFacts*>& regs) {
  bool any_outcome = false;
  for (const RegisterFacts* r : regs) {
    if (!r->outcome) continue;
    if (!any_outcome)
      w.family("zerlin_register_validation_outcome", "gauge",
               "The last validation outcome since the service started: 1 for the outcome it was, 0 for the others.");
    any_outcome = true;
    // A register whose outcome is `mismatch` gets 0, 1, 0. Writing all three sets the former
    // outcome to 0 when it changes, where a single sample would just vanish.
    for (Outcome o : kOutcomes)
      w.sample("zerlin_register_validation_outcome", {{"serial", r->serial}, {"outcome", outcome_name(o)}},
               *r->outcome == o ? 1 : 0);
  }
}

// What collections and validation cycles know of each register.
void write_registers(Writer& w, const std::vector<const RegisterFacts*>& regs) {
  write_register_info(w, regs);
  per_register(w, regs, "zerlin_register_last_collection_timestamp_seconds", "gauge",
               "When the register was last read by a collection (its device record), Unix time.",
               [](const RegisterFacts& r) { return r.last_collection; });
  per_register(w, regs, "zerlin_register_collection_success", "gauge",
               "1 when the last collection since the service started read the register, 0 when it did not; "
               "without a collection in this run, 0 for a registered one that the last collection left no record of.",
               [](const RegisterFacts& r) -> std::optional<std::int64_t> {
                 // Unknown and false must stay apart: unknown writes no sample, false writes a 0.
                 if (!r.collection_succeeded) return std::nullopt;
                 return *r.collection_succeeded ? 1 : 0;
               });
  per_register(w, regs, "zerlin_register_fn_validity_end_timestamp_seconds", "gauge",
               "When the FN's validity ends (dateTime_end of the device record), Unix time.",
               [](const RegisterFacts& r) { return r.fn_validity_end; });
  per_register(w, regs, "zerlin_register_last_confirmed_timestamp_seconds", "gauge",
               "When the register's pairing with its FN was last confirmed (v_time), Unix time.",
               [](const RegisterFacts& r) { return r.last_confirmed; });
  per_register(w, regs, "zerlin_register_unverified_seconds", "gauge",
               "Time since the last confirmation (v_time); the entry is dropped after validation_fn.delete_days days.",
               [](const RegisterFacts& r) { return r.unverified_seconds; });
  write_validation_outcomes(w, regs);
}

// What the FN watch read from each register.
void write_fn_watch(Writer& w, const std::vector<const RegisterFacts*>& regs) {
  per_register(w, regs, "zerlin_register_fn_unsent_documents", "gauge",
               "Documents the fiscal data operator has not acknowledged (FN watch).",
               [](const RegisterFacts& r) { return r.unsent_documents; });
  per_register(w, regs, "zerlin_register_fn_oldest_unsent_timestamp_seconds", "gauge",
               "When the oldest unacknowledged document was made, Unix time (FN watch).",
               [](const RegisterFacts& r) { return r.oldest_unsent; });
  // per_register takes one value per register, while a register can have several flags, hence the
  // own loop. `any_flag` spans both loops so that the header is written once for all registers.
  bool any_flag = false;
  for (const RegisterFacts* r : regs) {
    for (const auto& [flag, set] : r->fn_flags) {
      if (!any_flag) w.family("zerlin_register_fn_flag", "gauge", "The FN's warning flags, 1 when set (FN watch).");
      any_flag = true;
      w.sample("zerlin_register_fn_flag", {{"serial", r->serial}, {"flag", flag}}, set ? 1 : 0);
    }
  }
  per_register(w, regs, "zerlin_register_fn_registrations_remaining", "gauge",
               "Re-registrations left on the FN (FN watch).",
               [](const RegisterFacts& r) { return r.registrations_remain; });
}

void write_notices(Writer& w, const Snapshot& s) {
  w.family("zerlin_notices_sent_total", "counter", "Telegram notices the API accepted since the service started.");
  w.sample("zerlin_notices_sent_total", {}, static_cast<std::int64_t>(s.notices_sent));
  w.family("zerlin_notices_failed_total", "counter",
           "Telegram notices that got no answer or were refused, since the service started.");
  w.sample("zerlin_notices_failed_total", {}, static_cast<std::int64_t>(s.notices_failed));
  // An absent count leaves the family out, while a count of 0 is written as 0. The two counters
  // above are written even at 0.
  if (s.notices_kept) {
    w.family("zerlin_notices_kept", "gauge", "Notices kept in the outbox for another attempt.");
    w.sample("zerlin_notices_kept", {}, static_cast<std::int64_t>(*s.notices_kept));
  }
}

void write_driver_faults(Writer& w, const Snapshot& s) {
  w.family("zerlin_driver_faults_total", "counter",
           "Cash-register driver calls that crashed, aborted, exited, hung or broke the protocol in the driver host, "
           "since the service started.");
  // Works on a copy, as the snapshot is const. try_emplace adds a 0 only where a cause is missing:
  // with timeout at 2, the 2 stays and the other five listed causes get 0. A cause outside the
  // list is written too, and the map sorts the samples by cause.
  std::map<std::string, std::uint64_t> counts = s.driver_faults;
  for (const char* cause : driver_fault_causes) counts.try_emplace(cause, 0);
  for (const auto& [cause, n] : counts)
    w.sample("zerlin_driver_faults_total", {{"cause", cause}}, static_cast<std::int64_t>(n));
}

}  // namespace

std::string render(const Snapshot& s, std::vector<std::string>* left_out) {
  const std::vector<const RegisterFacts*> regs = labelled_registers(s, left_out);
  std::string out;
  // A starting size to spare reallocations, no limit: 10 registers reserve 17024 bytes, and longer
  // text still grows the string.
  out.reserve(1024 + regs.size() * 1600);
  Writer w(out);
  write_service(w, s);
  write_registers(w, regs);
  write_fn_watch(w, regs);
  write_notices(w, s);
  write_driver_faults(w, s);
  return out;
}

platform::Status write_textfile(const std::string& folder, std::string_view text) {
  std::error_code ec;
  const auto p = platform::to_path(folder);
  if (!std::filesystem::is_directory(p, ec)) {
    // Makes missing parent folders too. Failure is read from `ec` and not from the returned bool,
    // which is also false when the folder already exists, for instance because another program
    // made it after the check above.
    std::filesystem::create_directories(p, ec);
    if (ec) return platform::Status(platform::Errc::other, "cannot create the folder '" + folder + "': " + ec.message());
  }
  // The folder is shared with other programs (the exporter's): a link planted there
  // is replaced, never written through.
  return platform::replace_file_atomically(platform::join_path(folder, textfile_name), text, {.replace_links = true});
}

}  // namespace zerlin::metrics
