#include "validation/log_scan.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <memory>

#include "base/stop.h"
#include "base/utf8.h"
#include "base/utf8_internal.h"
#include "platform/shared_file.h"
#include "validation/log_scan_internal.h"

namespace zerlin::validation {

// ---------------------------------------------------------------- the pattern

std::string escape_literal(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) {
    bool word = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (word || c >= 0x80) {
      out += static_cast<char>(c);  // letters, digits and every byte of a non-ASCII character stand for themselves
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x{";
      out += hex[c >> 4];
      out += hex[c & 15];
      out += '}';
    } else {
      out += '\\';  // a backslash before any other ASCII character makes it literal
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}

// A compiled pattern in UTF and UCP modes, with the match data for its groups.
class Regex {
 public:
  Regex(const std::string& source, std::uint32_t options) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                          PCRE2_UTF | PCRE2_UCP | options, &err, &offset, nullptr);
    if (!code_) throw std::runtime_error("the log line pattern cannot be built: " + pcre2_message(err));
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // interpreted when JIT is not available
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (!data_) {
      pcre2_code_free(code_);
      throw std::bad_alloc();
    }
  }
  ~Regex() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The offsets of the match and its groups in `text` (valid UTF-8), or nullptr.
  const PCRE2_SIZE* match(std::string_view text) const {
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK, data_,
                         nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return nullptr;
    if (rc < 0) throw ScanError("the log line pattern failed on a line: " + pcre2_message(rc));
    return pcre2_get_ovector_pointer(data_);
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

}  // namespace

struct LinePattern::Impl {
  explicit Impl(const std::string& source) : regex(source, 0) {}
  Regex regex;
};

LinePattern::LinePattern(std::string_view serial_key, std::string_view fn_key)
    : source_(escape_literal(serial_key) + "(\\d+),.*?" + escape_literal(fn_key) + "(\\d+)\\b") {
  impl_ = std::make_unique<Impl>(source_);
}

LinePattern::~LinePattern() = default;

std::optional<LineMatch> LinePattern::match(std::string_view line) const {
  const PCRE2_SIZE* ov = impl_->regex.match(line);
  if (!ov) return std::nullopt;
  return LineMatch{std::string(line.substr(ov[2], ov[3] - ov[2])), std::string(line.substr(ov[4], ov[5] - ov[4]))};
}

// ---------------------------------------------------------------- the scan

namespace {

// Where the bytes [0, n) end with a complete UTF-8 sequence: a lead byte among the
// last three whose sequence is not yet whole is cut off with what follows it.
std::size_t complete_prefix(const char* s, std::size_t n) {
  auto u = reinterpret_cast<const unsigned char*>(s);
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned c = u[n - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? n - back : n;
  }
  return n;
}

// The line pattern taken apart. The leftmost match of a line starts at the first
// serial key followed by digits and a comma (a later start has its comma no earlier,
// so no FN that the first one misses); its FN is at the first FN key after that
// comma followed by digits that end at a word boundary. Each of the two is decided
// by an anchored pattern in a window from the key of a bounded length, so a line of
// any length is matched piece by piece. Digit runs longer than max_digits bytes
// are not numbers here.
class LineMatcher {
 public:
  LineMatcher(std::string_view serial_key, std::string_view fn_key, std::size_t max_digits)
      : serial_key_(serial_key),
        fn_key_(fn_key),
        max_digits_(max_digits),
        window_(std::max(serial_key.size(), fn_key.size()) + max_digits + 8),  // + a comma or the next character, and a cut character
        start_(escape_literal(serial_key) + "(\\d+),", PCRE2_ANCHORED),
        fn_(escape_literal(fn_key) + "(\\d+)\\b", PCRE2_ANCHORED) {}

  // Where one line stands; positions are indexes into the caller's buffer.
  struct State {
    enum Phase { seek_start, seek_fn, skip } phase = seek_start;
    std::size_t next = 0;  // the first position not yet tried as a key
    bool found = false;
    std::string fn;  // when found
  };

  // Bytes a key's window may reach past it.
  std::size_t window() const { return window_; }

  // Tries the positions [state.next, limit) of the line in `b`, whose windows reach
  // at most to `avail` (the line's end, or as far as the bytes go when at least
  // window() of them follow limit). Ends when the line is decided either way or
  // every position before limit is tried.
  void advance(State& state, const char* b, std::size_t limit, std::size_t avail, std::string_view serial) const {
    while (state.phase != State::skip && !state.found) {
      const bool start = state.phase == State::seek_start;
      const std::size_t p = occurrence(b, state.next, avail, start ? serial_key_ : fn_key_);
      if (p >= limit) {
        state.next = std::max(state.next, limit);
        return;
      }
      const std::size_t end = p + complete_prefix(b + p, std::min(avail - p, window_));
      const PCRE2_SIZE* ov = (start ? start_ : fn_).match(std::string_view(b + p, end - p));
      if (!ov || ov[3] - ov[2] > max_digits_) {
        state.next = p + 1;
      } else if (!start) {
        state.found = true;
        state.fn.assign(b + p + ov[2], ov[3] - ov[2]);
      } else if (std::string_view(b + p + ov[2], ov[3] - ov[2]) == serial) {
        state.phase = State::seek_fn;
        state.next = p + ov[1];  // after the comma
      } else {
        state.phase = State::skip;  // the line's match names another register
      }
    }
  }

 private:
  // The first occurrence of `key` at or after `from` that lies within [from, avail),
  // or avail; every character's start when the key is empty.
  static std::size_t occurrence(const char* b, std::size_t from, std::size_t avail, std::string_view key) {
    if (from >= avail) return avail;
    if (key.empty()) {
      while (from < avail && (static_cast<unsigned char>(b[from]) & 0xC0) == 0x80) ++from;
      return from;
    }
    const char* hit = scan_internal::find_needle(b + from, b + avail, key);
    return hit ? static_cast<std::size_t>(hit - b) : avail;
  }

  std::string serial_key_, fn_key_;
  std::size_t max_digits_, window_;
  Regex start_, fn_;
};

class LogScanner {
 public:
  LogScanner(const std::string& path, const ScanOptions& o, const LineMatcher& matcher)
      : path_(path), opt_(o), matcher_(matcher) {
    if (opt_.block_size < 64) opt_.block_size = 64;
    if (platform::Status opened = file_.open(path); !opened.ok())
      throw ScanError("the log cannot be opened: " + opened.message());
    // A line up to a block long is carried over whole; a longer one keeps one window.
    cap_ = 2 * std::max(opt_.block_size, matcher_.window() + 8);
    buf_ = std::make_unique_for_overwrite<char[]>(cap_);  // never read before written
  }

  // `needle`: the text every deciding line holds; nullptr when no line can decide.
  std::optional<std::string> run(const std::string* needle, std::string_view serial) {
    std::size_t have = 0;    // bytes carried over from the last read
    bool in_long = false;    // buf_ starts inside a line longer than a block
    LineMatcher::State long_line;
    for (;;) {
      // A large log takes seconds: a stop request ends the scan between blocks.
      if (stop_requested()) throw ScanStopped();
      auto got = file_.read(buf_.get() + have, cap_ - have);
      if (!got.ok()) throw ScanError("the log cannot be read: " + got.message() + ": '" + path_ + "'");
      const bool eof = *got == 0;
      const std::size_t end = have + *got;
      std::size_t pos = 0;  // the start of the first line not yet looked at
      if (in_long) {
        std::size_t keep = 0;
        if (!continue_long_line(long_line, 0, end, eof, needle != nullptr, serial, &keep)) {
          have = shift(keep, end);
          continue;
        }
        if (long_line.found) return std::move(long_line.fn);
        in_long = false;
        pos = keep;
      }
      const std::size_t done = eof ? end : complete_lines_end(pos, end);
      if (needle) {
        if (auto fn = first_decision(pos, done, *needle, serial)) return fn;
      }
      check_to(done);
      if (eof) return std::nullopt;
      if (end - done <= opt_.block_size) {
        have = shift(done, end);
        continue;
      }
      // The rest is the start of a line longer than a block: from here on in windows.
      in_long = true;
      long_line = {};
      long_line.next = done;
      std::size_t keep = 0;
      continue_long_line(long_line, done, end, false, needle != nullptr, serial, &keep);
      have = shift(keep, end);
    }
  }

 private:
  // Where the complete lines of buf_ from `pos` to `end` end: after the last line feed.
  std::size_t complete_lines_end(std::size_t pos, std::size_t end) const {
    std::size_t i = end;
    while (i > pos && buf_[i - 1] != '\n') --i;
    return i;
  }

  // The FN of the first deciding line among the complete lines [pos, done) of buf_;
  // only lines that hold `needle` are looked at.
  std::optional<std::string> first_decision(std::size_t pos, std::size_t done, const std::string& needle,
                                            std::string_view serial) {
    const char* base = buf_.get();
    while (pos < done) {
      const char* hit = scan_internal::find_needle(base + pos, base + done, needle);
      if (!hit) return std::nullopt;
      std::size_t h = static_cast<std::size_t>(hit - base);
      std::size_t start = h;
      while (start > pos && base[start - 1] != '\n') --start;
      auto* lf = static_cast<const char*>(std::memchr(hit, '\n', done - h));
      std::size_t line_end = lf ? static_cast<std::size_t>(lf - base) : done;
      check_to(line_end);
      std::size_t content_end = line_end;
      if (content_end > start && base[content_end - 1] == '\r') --content_end;
      LineMatcher::State line;
      line.next = start;
      matcher_.advance(line, base, content_end, content_end, serial);
      if (line.found) return std::move(line.fn);
      pos = lf ? line_end + 1 : done;
    }
    return std::nullopt;
  }

  // The part [from, end) of buf_ of a line longer than a block. True when the line
  // ends here, `keep` then being where the next line starts; else `keep` is the first
  // byte still needed.
  bool continue_long_line(LineMatcher::State& line, std::size_t from, std::size_t end, bool eof, bool can_decide,
                          std::string_view serial, std::size_t* keep) {
    const char* base = buf_.get();
    auto* lf = static_cast<const char*>(std::memchr(base + from, '\n', end - from));
    const bool complete = lf || eof;
    const std::size_t line_end = lf ? static_cast<std::size_t>(lf - base) : end;
    const std::size_t avail = complete ? line_end : from + complete_prefix(base + from, end - from);
    check_to(avail);
    if (!can_decide) line.phase = LineMatcher::State::skip;
    if (complete) {
      std::size_t content_end = line_end;
      // The CR before the LF is never dropped from the kept bytes before it is seen.
      if (content_end > from && base[content_end - 1] == '\r') --content_end;
      matcher_.advance(line, base, content_end, content_end, serial);
      *keep = lf ? line_end + 1 : end;
      return true;
    }
    const std::size_t limit = avail - from > matcher_.window() ? avail - matcher_.window() : from;
    matcher_.advance(line, base, limit, avail, serial);
    // Decided, either way: only the line's end is looked for now.
    const bool decided = line.found || line.phase == LineMatcher::State::skip;
    *keep = decided ? avail : std::min(line.next, limit);
    line.next -= std::min(line.next, *keep);
    return false;
  }

  // Moves [from, end) of buf_ to its start; the number of bytes moved.
  std::size_t shift(std::size_t from, std::size_t end) {
    std::memmove(buf_.get(), buf_.get() + from, end - from);
    offset_ += from;
    return end - from;
  }

  // Checks the bytes up to `to` that are not yet checked.
  void check_to(std::size_t to) {
    const std::size_t from = checked_ > offset_ ? static_cast<std::size_t>(checked_ - offset_) : 0;
    if (to <= from) return;
    check_utf8(from, to);
    checked_ = offset_ + to;
  }

  void check_utf8(std::size_t from, std::size_t to) {
    if (from >= to || is_valid_utf8(std::string_view(buf_.get() + from, to - from))) return;
    // Rare: find where, for the message.
    std::size_t good = from;
    while (good < to) {
      std::size_t len = 1;
      while (len <= 4 && good + len <= to && !utf8_internal::valid_scalar(buf_.get() + good, len)) ++len;
      if (len > 4 || good + len > to) break;
      good += len;
    }
    throw ScanError("the log holds text that is not UTF-8 at byte " + std::to_string(offset_ + good) + ": '" +
                    path_ + "'");
  }

  std::string path_;
  ScanOptions opt_;
  const LineMatcher& matcher_;
  platform::SharedFile file_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::uint64_t offset_ = 0;   // file position of buf_[0]
  std::uint64_t checked_ = 0;  // the file's bytes before this position are UTF-8
};

}  // namespace

std::optional<std::string> find_fn_in_log(const std::string& path, std::string_view serial_key,
                                          std::string_view fn_key, const std::optional<std::string>& serial,
                                          const ScanOptions& options) {
  const std::size_t max_digits = std::clamp<std::size_t>(options.max_digits, 1, 1u << 20);
  LineMatcher matcher(serial_key, fn_key, max_digits);
  LogScanner scanner(path, options, matcher);
  // A deciding line holds the key, the serial and the comma right after them, in
  // one piece: only lines with that text are given to the matcher.
  std::optional<std::string> needle;
  if (serial) {
    needle = std::string(serial_key) + *serial + ",";
    if (needle->find('\n') != std::string::npos) needle.reset();  // can never lie within one line
  }
  return scanner.run(needle ? &*needle : nullptr, serial ? std::string_view(*serial) : std::string_view());
}

}  // namespace zerlin::validation
