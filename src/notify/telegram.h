#pragma once
// Telegram notices with the host's identifiers appended.
#include <optional>
#include <string>

#include "settings/json_text.h"

namespace zerlin::notify {

// Composes and sends `message`; never fails outward (every failure is logged).
void send_tg_message(const std::string& message);

// The text sent: `message`, an empty line, then the RMS, TV, AD and LM lines
// ("None" for an identifier that is not available), each ending with a line break.
std::string compose_message(const std::string& message, const std::optional<std::string>& url_rms,
                            const std::optional<std::string>& teamviewer_id,
                            const std::optional<std::string>& anydesk_id,
                            const std::optional<std::string>& litemanager_id);

// Sends the composed text with the retries of service.json's notification section.
// The API's answer object, or nullopt when no attempt got one. A notification.api_url
// that is not https:// is one ERROR line and nullopt: the token is never sent in
// clear. Throws when the credentials cannot be read or a pause cannot be made.
std::optional<settings::Document> request_tg_message(const std::string& full_message);

// Whether `answer` (of request_tg_message) says the API accepted the notice.
bool accepted(const std::optional<settings::Document>& answer);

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
