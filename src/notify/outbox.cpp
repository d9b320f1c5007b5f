#include "notify/outbox.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ios>
#include <optional>
#include <stdexcept>

#include "base/program.h"
#include "base/stop.h"
#include "base/timestamp.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/telegram.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "settings/service_settings.h"
#include "settings/settings_files.h"
#include "settings/store.h"

namespace zerlin::notify {
using logging::logger_service;
using settings::Document;

namespace {

std::string outbox_path() { return platform::join_path(program_folder(), outbox_name); }

// Takes the file apart as it is read, keeping only the newest notices within the
// bounds: a large file costs time in proportion to its size and no more memory
// than the bounds. Any other shape stops the parse.
class OutboxReader : public nlohmann::json_sax<Document> {
 public:
  explicit OutboxReader(OutboxFile& out) : out_(out) {}
  bool shape_ok() const { return shape_ok_ && seen_notices_; }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& v) override {
    if (skip_ > 0) return true;
    if (depth_ == 3) {
      if (key_ == "time") time_ = std::move(v);
      else if (key_ == "text") text_ = std::move(v);
      return true;
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (skip_ > 0 || (depth_ == 1 && key_ != "notices") || depth_ == 3) return ++skip_, true;
    if (depth_ == 0 || depth_ == 2) {
      ++depth_;
      time_.reset();
      text_.reset();
      key_.clear();
      return true;
    }
    return fail();  // the notices member is not a list
  }
  bool end_object() override {
    if (skip_ > 0) return --skip_, true;
    if (depth_ == 3) {
      if (!time_ || !text_) return fail();
      add(KeptNotice{std::move(*time_), std::move(*text_)});
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_ > 0 || (depth_ == 1 && key_ != "notices") || depth_ == 3) return ++skip_, true;
    if (depth_ == 1) {
      seen_notices_ = true;
      depth_ = 2;
      return true;
    }
    return fail();
  }
  bool end_array() override {
    if (skip_ > 0) return --skip_, true;
    depth_ = 1;
    key_.clear();
    return true;
  }
  bool key(string_t& k) override {
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A scalar where a notice or the list must stand, or a notice's time or text that
  // is not text.
  bool scalar() {
    if (skip_ > 0) return true;
    if (depth_ == 1 && key_ != "notices") return true;
    if (depth_ == 3 && key_ != "time" && key_ != "text") return true;
    return fail();
  }
  bool fail() {
    shape_ok_ = false;
    return false;
  }
  void add(KeptNotice n) {
    bytes_ += n.time.size() + n.text.size();
    out_.notices.push_back(std::move(n));
    while (out_.notices.size() > kOutboxMaxNotices || bytes_ > kOutboxMaxBytes) {
      bytes_ -= out_.notices.front().time.size() + out_.notices.front().text.size();
      out_.notices.pop_front();
      ++out_.dropped;
    }
  }

  OutboxFile& out_;
  int depth_ = 0;       // 1: the top object, 2: the list, 3: a notice
  std::size_t skip_ = 0;  // nesting within a member that is not ours
  std::string key_;
  std::optional<std::string> time_, text_;
  std::size_t bytes_ = 0;
  bool shape_ok_ = true;
  bool seen_notices_ = false;
};

// True when the file now holds `notices`; a failure is logged.
bool write_outbox(const std::deque<KeptNotice>& notices) {
  Document list = Document::array();
  for (const KeptNotice& n : notices) list.push_back(Document{{"time", n.time}, {"text", n.text}});
  Document doc = Document::object();
  doc["notices"] = std::move(list);
  bool written = false;
  try {
    written = platform::replace_file_atomically(outbox_path(), settings::to_json_text(doc)).ok();
  } catch (const std::exception&) {
    // Text that cannot be written: the same line as a failed write.
  }
  if (!written) logger_service().error("Не удалось записать данные в '" + outbox_path() + "'.");
  return written;
}

void log_dropped(std::size_t dropped) {
  logger_service().warning("Очередь неотправленных уведомлений переполнена: удалено самых старых уведомлений: " +
                           std::to_string(dropped) + " (хранится не более " + std::to_string(kOutboxMaxNotices) +
                           " уведомлений и " + std::to_string(kOutboxMaxBytes / 1024) + " КиБ текста)");
}

// The kept notices within the bounds. A malformed file or one of another shape is
// kept in a ".corrupt-" copy, as a settings file is, and the outbox starts again
// empty; notices beyond the bounds are dropped from the file with one warning.
// Whether the outbox file is there; a file that cannot be looked at throws: it is
// never taken for a missing one, nor written over.
bool outbox_exists() {
  std::error_code ec;
  if (std::filesystem::exists(platform::to_path(outbox_path()), ec)) return true;
  if (!ec || ec == std::errc::no_such_file_or_directory) return false;
  throw settings::StoreError(platform::status_from_error_code(ec, "cannot open '" + outbox_path() + "'").message());
}

std::deque<KeptNotice> load_notices() {
  if (!outbox_exists()) return {};
  OutboxFile file = read_outbox_file(outbox_path());
  if (file.malformed) {
    settings::keep_malformed_copy(program_folder(), outbox_name);
    write_outbox({});
    return {};
  }
  if (file.dropped) {
    log_dropped(file.dropped);
    write_outbox(file.notices);
  }
  return std::move(file.notices);
}

}  // namespace

OutboxFile read_outbox_file(const std::string& path) {
  OutboxFile out;
  // The larger buffer is set before the file is opened: afterwards it would not be used.
  std::vector<char> buffer(1 << 16);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  if (platform::Status opened = platform::open_for_reading(in, path); !opened.ok())
    throw settings::StoreError(opened.message());
  // A byte-order mark is malformed content, as in every file of the folder.
  if (in.peek() == 0xEF) {
    out.malformed = true;
    return out;
  }
  OutboxReader reader(out);
  errno = 0;
  bool parsed = false;
  try {
    parsed = Document::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
  } catch (const std::ios_base::failure&) {
    // The parser reads the stream buffer itself, whose failed read throws rather
    // than setting the stream's state.
    throw settings::StoreError(platform::read_failure(path).message());
  }
  if (in.bad()) throw settings::StoreError(platform::read_failure(path).message());
  if (!parsed || !reader.shape_ok()) {
    out.notices.clear();
    out.dropped = 0;
    out.malformed = true;
  }
  return out;
}

bool keep_in_outbox(const std::string& full_message) {
  try {
    const settings::ServiceSettings s = settings::service_settings(settings::read_service_json());
    // Without attempts nothing was tried, and nothing would be tried later either.
    if (s.outbox_days <= 0 || s.max_attempts < 1) return false;
    std::deque<KeptNotice> notices = load_notices();
    notices.push_back({current_time().value_or("None"), full_message});
    std::size_t bytes = 0, dropped = 0;
    for (const auto& n : notices) bytes += n.time.size() + n.text.size();
    while (notices.size() > 1 && (notices.size() > kOutboxMaxNotices || bytes > kOutboxMaxBytes)) {
      bytes -= notices.front().time.size() + notices.front().text.size();
      notices.pop_front();
      ++dropped;
    }
    if (dropped) log_dropped(dropped);
    // Not on disk is not kept: the caller must not count on a later round.
    if (!write_outbox(notices)) return false;
    logger_service().info("Уведомление сохранено для повторной отправки");
    return true;
  } catch (...) {
    logger_service().error("Не удалось сохранить уведомление для повторной отправки", logging::current_failure());
  }
  return false;
}

void send_outbox() {
  try {
    if (!outbox_exists()) return;
    const settings::ServiceSettings s = settings::service_settings(settings::read_service_json());
    const std::int64_t days = s.outbox_days;
    if (days <= 0) return;
    // Kept notices wait, as new ones are not sent, while notifications are off.
    if (!s.notification_enabled) return;
    std::deque<KeptNotice> notices = load_notices();
    if (notices.empty()) return;
    const std::optional<std::string> now = current_time();

    bool dirty = false;
    bool rewritable = false;  // the file was rewritten this round: a delivered notice can leave it
    while (!notices.empty()) {
      const KeptNotice& notice = notices.front();
      // A notice whose age cannot be told is as good as too old.
      if (!now || !parse_timestamp(notice.time) || notice.text.empty() || day_difference(notice.time, *now) > days) {
        logger_service().warning("Уведомление от " + (notice.time.empty() ? std::string("None") : notice.time) +
                                 " не удалось отправить за " + std::to_string(days) +
                                 " дн., оно удалено из очереди неотправленных");
        notices.pop_front();
        dirty = true;
        continue;
      }
      if (stop_requested()) {
        logger_service().warning("Повторная отправка сохранённых уведомлений прервана: служба останавливается");
        break;
      }
      // A file that cannot be rewritten would keep a delivered notice and send it at
      // every round: nothing is sent from it until it can be.
      if (dirty || !rewritable) {
        if (!write_outbox(notices)) return;
        rewritable = true;
      }
      dirty = false;
      logger_service().info("Повторная отправка уведомления от " + notice.time);
      Delivery outcome = Delivery::failed;
      try {
        outcome = deliver_message(notice.text).outcome;
      } catch (...) {
        logger_service().error("Не удалось сформировать сообщение для отправки уведомления",
                               logging::current_failure());
      }
      metrics::after_notice(outcome == Delivery::delivered);
      if (outcome != Delivery::delivered) break;  // the rest wait for the next round
      // Off the disk before the next is tried: a crash now cannot send it twice.
      notices.pop_front();
      if (!write_outbox(notices)) return;
    }
    if (dirty) write_outbox(notices);
  } catch (...) {
    logger_service().error("Не удалось отправить сохранённые уведомления", logging::current_failure());
  }
}

std::optional<std::size_t> kept_notice_count() {
  try {
    if (!outbox_exists()) return 0;
    // The bounded one-pass reader: a huge file costs no more than the outbox may hold.
    const OutboxFile file = read_outbox_file(outbox_path());
    if (file.malformed) return std::nullopt;
    return file.notices.size();
  } catch (const settings::StoreError& e) {
    settings::log_unreadable(outbox_path(), e.what());
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace zerlin::notify
