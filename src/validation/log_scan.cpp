#include "validation/log_scan.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

struct LinePattern::Impl {
  pcre2_code* code = nullptr;
  pcre2_match_data* data = nullptr;
  ~Impl() {
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }
};

namespace {
std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  if (pcre2_get_error_message(code, buf, sizeof buf) < 0) return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buf);
}
}  // namespace

LinePattern::LinePattern(std::string_view serial_key, std::string_view fn_key) : impl_(std::make_unique<Impl>()) {
  source_ = escape_literal(serial_key) + "(\\d+),.*?" + escape_literal(fn_key) + "(\\d+)\\b";
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), PCRE2_UTF | PCRE2_UCP,
                              &err, &offset, nullptr);
  if (!impl_->code) throw std::runtime_error("the log line pattern cannot be built: " + pcre2_message(err));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // interpreted when JIT is not available
  impl_->data = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
  if (!impl_->data) throw std::bad_alloc();
}

LinePattern::~LinePattern() = default;

std::optional<LineMatch> LinePattern::match(std::string_view line) const {
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, PCRE2_NO_UTF_CHECK,
                       impl_->data, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw ScanError("the log line pattern failed on a line: " + pcre2_message(rc));
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(impl_->data);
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

class LogScanner {
 public:
  LogScanner(const std::string& path, const ScanOptions& o) : path_(path), opt_(o) {
    if (opt_.block_size < 64) opt_.block_size = 64;
    if (opt_.max_line < opt_.block_size) opt_.max_line = opt_.block_size;
    if (platform::Status opened = file_.open(path); !opened.ok())
      throw ScanError("the log cannot be opened: " + opened.message());
    buf_.resize(opt_.block_size);
  }

  std::optional<std::string> run(const LinePattern& pattern, const std::string* needle, const std::string* serial) {
    std::size_t have = 0;  // the start of a line carried over from the last block
    bool in_long_line = false;
    for (;;) {
      if (have == buf_.size()) {  // one line fills the buffer
        if (buf_.size() < opt_.max_line) {
          buf_.resize(std::min(buf_.size() * 2, opt_.max_line));
        } else {
          // Longer than any line the cash server writes: checked, never matched.
          std::size_t cut = complete_prefix(buf_.data(), have);
          check_utf8(0, cut);
          std::memmove(buf_.data(), buf_.data() + cut, have - cut);
          offset_ += cut;
          have -= cut;
          in_long_line = true;
        }
      }
      auto got = file_.read(buf_.data() + have, buf_.size() - have);
      if (!got.ok()) throw ScanError("the log cannot be read: " + got.message() + ": '" + path_ + "'");
      const bool eof = *got == 0;
      const std::size_t end = have + *got;
      std::size_t done = end;  // the bytes of complete lines
      if (!eof) {
        std::size_t i = end;
        while (i > have && buf_[i - 1] != '\n') --i;
        if (i == have) {  // no line end in what was read
          have = end;
          continue;
        }
        done = i;
      }
      std::size_t pos = 0;  // the start of the first line not yet given its UTF-8 check
      if (in_long_line) {
        auto* lf = static_cast<const char*>(std::memchr(buf_.data(), '\n', done));
        pos = lf ? static_cast<std::size_t>(lf - buf_.data()) + 1 : done;
        check_utf8(0, pos);
        in_long_line = lf == nullptr;
      }
      while (needle && pos < done) {
        const char* hit = scan_internal::find_needle(buf_.data() + pos, buf_.data() + done, *needle);
        if (!hit) break;
        const char* base = buf_.data();
        std::size_t h = static_cast<std::size_t>(hit - base);
        std::size_t start = h;
        while (start > pos && base[start - 1] != '\n') --start;
        auto* lf = static_cast<const char*>(std::memchr(hit, '\n', done - h));
        std::size_t line_end = lf ? static_cast<std::size_t>(lf - base) : done;
        check_utf8(pos, line_end);
        std::string_view line(base + start, line_end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto m = pattern.match(line); m && m->serial == *serial) return std::move(m->fn);
        pos = lf ? line_end + 1 : done;
      }
      check_utf8(pos, done);
      if (eof) return std::nullopt;
      std::memmove(buf_.data(), buf_.data() + done, end - done);
      offset_ += done;
      have = end - done;
    }
  }

 private:
  void check_utf8(std::size_t from, std::size_t to) {
    if (from >= to || is_valid_utf8(std::string_view(buf_.data() + from, to - from))) return;
    // Rare: find where, for the message.
    std::size_t good = from;
    while (good < to) {
      std::size_t len = 1;
      while (len <= 4 && good + len <= to && !utf8_internal::valid_scalar(buf_.data() + good, len)) ++len;
      if (len > 4 || good + len > to) break;
      good += len;
    }
    throw ScanError("the log holds text that is not UTF-8 at byte " + std::to_string(offset_ + good) + ": '" +
                    path_ + "'");
  }

  std::string path_;
  ScanOptions opt_;
  platform::SharedFile file_;
  std::vector<char> buf_;
  std::uint64_t offset_ = 0;  // file position of buf_[0]
};

}  // namespace

std::optional<std::string> find_fn_in_log(const std::string& path, std::string_view serial_key,
                                          std::string_view fn_key, const std::optional<std::string>& serial,
                                          const ScanOptions& options) {
  LinePattern pattern(serial_key, fn_key);
  LogScanner scanner(path, options);
  // A deciding line holds the key, the serial and the comma right after them, in
  // one piece: only lines with that text are given to the pattern.
  std::optional<std::string> needle;
  if (serial) {
    needle = std::string(serial_key) + *serial + ",";
    if (needle->find('\n') != std::string::npos) needle.reset();  // can never lie within one line
  }
  return scanner.run(pattern, needle ? &*needle : nullptr, serial ? &*serial : nullptr);
}

}  // namespace zerlin::validation
