#pragma once
// Telegram notices with the host's identifiers appended.
#include <optional>
#include <string>

#include "settings/json_text.h"

namespace zerlin::notify {

// Composes and sends `message`; never fails outward (every failure is logged).
// True when the notice was delivered or kept in the outbox for a later round.
// After a stop request nothing is sent: the notice is kept when the outbox is on.
bool send_tg_message(const std::string& message);

// The text sent: `message`, an empty line, then the RMS, TV, AD and LM lines
// ("None" for an identifier that is not available), each ending with a line break.
std::string compose_message(const std::string& message, const std::optional<std::string>& url_rms,
                            const std::optional<std::string>& teamviewer_id,
                            const std::optional<std::string>& anydesk_id,
                            const std::optional<std::string>& litemanager_id);

enum class Delivery {
  delivered,  // the API answered "ok": true
  refused,    // an answer that waiting will not change (400, 401, 403, 404, ...): not retried
  failed,     // no answer, or only transient ones (429, 5xx), after every attempt
  stopped,    // a stop request came before or during the send
};

struct SendResult {
  Delivery outcome = Delivery::failed;
  std::optional<settings::Document> answer;  // the last answer object, when there was one
};

// Sends the composed text with the retries of service.json's notification section,
// each attempt in the chat's turn (notify/pacing.h). A 429 or 5xx answer is a failed
// attempt: retried after the answer's `parameters.retry_after` (a 429 that names
// one) or the doubling `delay`. A notification.api_url that is not https:// is one
// ERROR line and `failed`: the token is never sent in clear. A stop request ends the
// send at once, logged once; a request already sent first gets its answer or its
// grace (notify/https.h), and an answer in that time counts as any other. Throws when the credentials cannot be read or a pause
// cannot be made.
SendResult deliver_message(const std::string& full_message);

// deliver_message's answer when it ended the send (delivered or refused); nullopt
// otherwise.
std::optional<settings::Document> request_tg_message(const std::string& full_message);


struct BotCredentials {
  std::optional<std::string> bot_token;
  std::optional<std::string> chat_id;
};

// The bot token and chat identifier from the settings object of service.json
// (either may be missing when it does not decode); nullopt when a member is missing.
std::optional<BotCredentials> connect_bot(const settings::Document& config);

// The text of a Fernet token under the credentials key; nullopt (logged) on failure.
std::optional<std::string> decrypt_data(const settings::Document& encrypted_data);

}  // namespace zerlin::notify
