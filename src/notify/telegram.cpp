#include "notify/telegram.h"

#include <cctype>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <source_location>
#include <stdexcept>

#include "base/program.h"
#include "base/stop.h"
#include "base/url_password.h"
#include "base/utf8.h"
#include "host/identifiers.h"
#include "logging/logger.h"
#include "metrics/facts.h"
#include "notify/credentials.h"
#include "notify/fernet.h"
#include "notify/https.h"
#include "notify/outbox.h"
#include "notify/pacing.h"
#include "notify/proxy.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "settings/settings_files.h"
#include "settings/service_settings.h"

namespace zerlin::notify {
namespace {

using logging::FailureKind;
using settings::Document;

constexpr const char* kDecryptError = "Не удалось дешифровать данные для подключения к боту";

// Unreserved characters stay; every other byte of the UTF-8 text is percent-encoded.
// In form encoding a blank becomes '+'; in a path a ':' stays.
std::string percent_encode(const std::string& s, bool form) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (!form && c == ':')) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}
std::string form_encode(const std::string& s) { return percent_encode(s, true); }
std::string path_encode(const std::string& s) { return percent_encode(s, false); }

// Every copy of the bot token (as it is and as it stands in the address) masked.
std::string mask(std::string text, const std::optional<std::string>& token) {
  if (!token || token->empty()) return text;
  for (const std::string& t : {*token, path_encode(*token), form_encode(*token)})
    text = mask_secret(std::move(text), t, settings::kTokenMask);
  return text;
}

// Whether `url` starts with "https://", the scheme in any case.
bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

// A credential stored as it is: text unchanged, a number in decimal; null counts as
// missing.
std::optional<std::string> plain_value(const Document& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return settings::to_dump(v);
}

std::int64_t doubled(std::int64_t d) {
  return d > std::numeric_limits<std::int64_t>::max() / 2 ? std::numeric_limits<std::int64_t>::max() : d * 2;
}

std::chrono::milliseconds seconds_to_ms(std::int64_t s) {
  constexpr auto max_s = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::chrono::milliseconds(s > max_s ? max_s * 1000 : s * 1000);
}

// Answers that the same request may get through later: too many requests, a fault
// of the API's servers.
bool transient(long status) { return status == 429 || (status >= 500 && status <= 599); }

// A 429's `parameters.retry_after` in seconds, when it names one.
std::optional<std::int64_t> retry_after(const Document& answer) {
  const Document* v = settings::find_member(answer, {"parameters", "retry_after"});
  if (!v || !v->is_number_integer()) return std::nullopt;
  return std::max<std::int64_t>(v->get<std::int64_t>(), 0);
}

SendResult stopped() {
  logging::logger_service().warning("Отправка уведомления прервана: служба останавливается");
  return {Delivery::stopped, std::nullopt};
}

// What one request gave: delivered or refused with the answer, stopped, or failed
// with its failure (and the answer and a 429's own pause, when there were).
struct Attempt {
  Delivery outcome = Delivery::failed;
  std::optional<Document> answer;
  std::optional<logging::Failure> failure;
  std::optional<std::int64_t> retry_after_s;
};

Attempt failed_attempt(FailureKind kind, std::string text, std::optional<Document> answer = std::nullopt,
                       std::source_location loc = std::source_location::current()) {
  return {Delivery::failed, std::move(answer), logging::failure(kind, std::move(text), loc), std::nullopt};
}

// The API's answer as JSON, logged masked. No answer, or one that is not a JSON
// object, is a failed attempt; an answer object comes back as delivered until
// attempt() has read what it says.
Attempt read_answer(const HttpRequest& request, const std::optional<std::string>& token, const HttpAnswer& got) {
  if (!got.error.empty())
    return failed_attempt(FailureKind::connection_error,
                          mask("GET " + request.url + ": " + mask_proxy_password(got.error, request.proxy), token));
  Document answer = Document::parse(got.body, nullptr, false);
  if (answer.is_discarded())
    return failed_attempt(FailureKind::json_decode_error,
                          "the answer (HTTP " + std::to_string(got.status) + ") is not JSON");
  auto& log = logging::logger_service();
  log.debug("Ответ от API Telegram:");
  log.debug(mask(settings::to_dump(answer), token));
  if (!answer.is_object()) return failed_attempt(FailureKind::attribute_error, "the answer is not a JSON object");
  return {Delivery::delivered, std::move(answer), std::nullopt, std::nullopt};
}

// One request of `full_message` to `chat`: a 429 that names its pause holds the chat.
Attempt attempt(const HttpRequest& request, const std::optional<std::string>& token, const std::string& chat,
                const std::string& full_message) {
  const HttpAnswer got = transport()(request);
  if (got.stopped) return {Delivery::stopped, std::nullopt, std::nullopt, std::nullopt};
  Attempt read = read_answer(request, token, got);
  if (!read.answer) return read;
  auto& log = logging::logger_service();
  const Document& answer = *read.answer;
  const Document* ok = settings::find_member(answer, {"ok"});
  if (ok && ok->is_boolean() && ok->get<bool>()) {
    log.info("Уведомление в телеграм успешно отправлено");
    log.debug("\n\n" + full_message);
    return read;
  }
  const Document* description = settings::find_member(answer, {"description"});
  const std::string text = !description ? "None"
                           : description->is_string() ? description->get<std::string>()
                                                      : settings::to_dump(*description);
  log.error("Не удалось отправить уведомление: " + mask(text, token));
  if (!transient(got.status)) return {Delivery::refused, std::move(read.answer), std::nullopt, std::nullopt};
  std::optional<std::int64_t> wait_s;
  if (got.status == 429) {
    wait_s = retry_after(answer);
    if (wait_s) hold_chat(chat, std::chrono::seconds(*wait_s));
  }
  Attempt failed = failed_attempt(FailureKind::connection_error,
                                  "the API answered HTTP " + std::to_string(got.status) + ": " + mask(text, token),
                                  std::move(read.answer));
  failed.retry_after_s = wait_s;
  return failed;
}

// The sendMessage request for `full_message`; nullopt (logged) when the address or
// the proxy setting may not be used. With no attempt to make nothing is checked.
std::optional<HttpRequest> send_message_request(const Document& config, const settings::ServiceSettings& s,
                                                const BotCredentials& creds, const std::string& full_message,
                                                bool attempts_follow) {
  std::string api_url = s.api_url;
  if (api_url.empty()) api_url = settings::fallback::api_url;
  const std::string api_url_setting = api_url;
  while (!api_url.empty() && api_url.back() == '/') api_url.pop_back();
  HttpRequest request;
  request.url = api_url + "/bot" + path_encode(creds.bot_token.value_or("None")) + "/sendMessage?";
  if (creds.chat_id) request.url += "chat_id=" + form_encode(*creds.chat_id) + "&";
  request.url += "text=" + form_encode(full_message);
  if (!s.ca_file.empty()) request.ca_file = platform::join_path(program_folder(), s.ca_file);
  if (!attempts_follow) return request;
  if (!is_https(api_url_setting)) {
    logging::logger_service().error(
        "Некорректный адрес API Telegram в notification.api_url: " +
            mask(mask_url_password(api_url_setting, settings::kTokenMask), creds.bot_token),
        logging::failure(FailureKind::value_error, "only https:// addresses are used: the address carries the bot token"));
    return std::nullopt;
  }
  auto proxy = proxy_setting(config);
  if (!proxy) return std::nullopt;  // logged; nothing goes out past the proxy the POS must use
  request.proxy = std::move(*proxy);
  return request;
}

// Up to `max_attempts` requests through the chat's turns: after a failed one the
// API's own pause when it named one, else `delay` seconds, doubled each time.
SendResult send_with_retries(const HttpRequest& request, const BotCredentials& creds, std::int64_t max_attempts,
                             std::int64_t delay, const std::string& full_message) {
  auto& log = logging::logger_service();
  const std::string chat = creds.chat_id.value_or("");
  std::chrono::milliseconds pause{0};
  for (std::int64_t current_attempt = 1; current_attempt <= max_attempts; ++current_attempt) {
    const Turn turn = wait_for_turn(chat, pause);
    if (turn == Turn::stopping) return stopped();
    if (turn == Turn::later) {
      log.error("Не удалось сделать запрос к API Telegram",
                logging::failure(FailureKind::connection_error,
                                 "the API asked to wait longer than " + std::to_string(kLongestTurnWait.count()) +
                                     " s before the next message to this chat"));
      return {Delivery::failed, std::nullopt};
    }
    Attempt a = attempt(request, creds.bot_token, chat, full_message);
    if (a.outcome == Delivery::stopped) return stopped();
    if (a.outcome != Delivery::failed) return {a.outcome, std::move(a.answer)};
    const bool too_long = a.retry_after_s && *a.retry_after_s > kLongestTurnWait.count();
    if (current_attempt == max_attempts || too_long) {
      log.error("Не удалось сделать запрос к API Telegram", *a.failure);
      return {Delivery::failed, std::move(a.answer)};
    }
    log.warning("Попытка (" + std::to_string(current_attempt) +
                ") отправить уведомление не удалась. Повторная попытка через (" +
                std::to_string(a.retry_after_s.value_or(delay)) + ") секунд");
    if (a.retry_after_s) {
      // The API's own pause, through the chat's turn; `delay` is kept for the next.
      pause = std::chrono::milliseconds(0);
      continue;
    }
    if (delay < 0) throw std::invalid_argument("sleep length must be non-negative: " + std::to_string(delay));
    pause = seconds_to_ms(delay);
    delay = doubled(delay);
  }
  return {Delivery::failed, std::nullopt};
}

}  // namespace

std::string compose_message(const std::string& message, const std::optional<std::string>& url_rms,
                            const std::optional<std::string>& teamviewer_id,
                            const std::optional<std::string>& anydesk_id,
                            const std::optional<std::string>& litemanager_id) {
  auto shown = [](const std::optional<std::string>& v) { return v.value_or("None"); };
  return message + "\n\nRMS: " + shown(url_rms) + "\nTV: " + shown(teamviewer_id) + "\nAD: " + shown(anydesk_id) +
         "\nLM: " + shown(litemanager_id) + "\n";
}

std::optional<std::string> decrypt_data(const Document& encrypted_data) {
  std::string error;
  try {
    if (!encrypted_data.is_string()) {
      error = "the stored value is not text";
    } else if (auto key = credentials_key(&error)) {
      if (auto plain = fernet::decrypt(*key, encrypted_data.get_ref<const std::string&>(), &error)) {
        if (is_valid_utf8(*plain)) return plain;
        error = "the decoded value is not UTF-8 text";
      }
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  logging::logger_service().error(kDecryptError, logging::failure(FailureKind::invalid_token, error));
  return std::nullopt;
}

std::optional<BotCredentials> connect_bot(const Document& config) {
  const std::int64_t encryption = settings::service_settings(config).encryption;
  const Document* token = settings::find_member(config, {"notification", "authentication", "bot_token"});
  const Document* chat = settings::find_member(config, {"notification", "authentication", "chat_id"});
  if (!token || !chat) {
    logging::logger_service().error(
        kDecryptError, logging::failure_of(logging::missing_member("", token ? "chat_id" : "bot_token")));
    return std::nullopt;
  }
  if (encryption == 0) return BotCredentials{plain_value(*token), plain_value(*chat)};
  BotCredentials c;
  c.bot_token = decrypt_data(*token);
  c.chat_id = decrypt_data(*chat);
  return c;
}

SendResult deliver_message(const std::string& full_message) {
  if (stop_requested()) return stopped();
  const Document config = settings::read_service_json();
  auto creds = connect_bot(config);
  if (!creds) throw std::runtime_error("the bot's credentials cannot be read from service.json");
  const settings::ServiceSettings s = settings::service_settings(config);
  const auto request = send_message_request(config, s, *creds, full_message, s.max_attempts > 0);
  if (!request) return {Delivery::failed, std::nullopt};
  return send_with_retries(*request, *creds, s.max_attempts, s.delay, full_message);
}

std::optional<Document> request_tg_message(const std::string& full_message) {
  SendResult r = deliver_message(full_message);
  if (r.outcome == Delivery::delivered || r.outcome == Delivery::refused) return std::move(r.answer);
  return std::nullopt;
}

bool send_tg_message(const std::string& message) {
  try {
    auto url_rms = host::get_server_url();
    auto teamviewer_id = host::get_teamviewer_id();
    auto anydesk_id = host::get_anydesk_id();
    auto litemanager_id = host::get_litemanager_id();
    const std::string full_message = compose_message(message, url_rms, teamviewer_id, anydesk_id, litemanager_id);
    const bool delivered = deliver_message(full_message).outcome == Delivery::delivered;
    metrics::after_notice(delivered);
    if (delivered) return true;
    // Refused too: a corrected token or chat id can still deliver it.
    return keep_in_outbox(full_message);
  } catch (...) {
    logging::logger_service().error("Не удалось сформировать сообщение для отправки уведомления",
                                    logging::current_failure());
    metrics::after_notice(false);
  }
  return false;
}

}  // namespace zerlin::notify
