#pragma once
// The cash-server log: the line pattern that names a register with its FN, and the
// scan that finds the first line naming a given register, reading the file in
// blocks while the cash server goes on writing it.
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logging/failure.h"

namespace zerlin::validation {

// The log cannot be opened or read, or holds text that is not UTF-8: an OSError in
// the log, as a failure of the file it reads.
class ScanError : public logging::KindedError {
 public:
  explicit ScanError(const std::string& what) : KindedError(logging::FailureKind::os_error, what) {}
};

// The scan was left between two blocks because the service is stopping: no result.
class ScanStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "the scan was stopped"; }
};

struct LineMatch {
  std::string serial;  // the digits after the serial-number key
  std::string fn;      // the digits after the FN key
};

// `serial_key(\d+),.*?fn_key(\d+)\b`, keys taken literally, in UTF and UCP modes.
class LinePattern {
 public:
  LinePattern(std::string_view serial_key, std::string_view fn_key);
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  // The first match from the left in `line` (valid UTF-8, without its line end).
  std::optional<LineMatch> match(std::string_view line) const;
  const std::string& source() const { return source_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string source_;
};

// `text` with every character that means something in a pattern escaped.
std::string escape_literal(std::string_view text);

struct ScanOptions {
  std::size_t block_size = 1u << 20;  // bytes read at a time
  // A run of digits after a key longer than this many bytes is not a number: what a
  // line's match needs of it then lies within a window of this size from each key,
  // so lines of any length are matched in bounded memory.
  std::size_t max_digits = 1024;
};

// Reads `path` from its start, line by line (LF, a CR before it dropped), and gives
// the FN of the first line whose serial capture equals `serial` as text; nullopt
// when no line does (or `serial` is nullopt: a serial that is not a text never
// equals a capture). The match is LinePattern's, with both captures at most
// max_digits bytes long. Every line up to the deciding one and all of that one must
// be UTF-8. Throws ScanError; ScanStopped when a stop request comes before the
// decision (looked at before each block).
std::optional<std::string> find_fn_in_log(const std::string& path, std::string_view serial_key,
                                          std::string_view fn_key, const std::optional<std::string>& serial,
                                          const ScanOptions& options = {});

}  // namespace zerlin::validation
