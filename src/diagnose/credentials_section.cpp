/*
 * Reports where the Telegram credentials key comes from and whether bot_token and chat_id can be
 * decrypted with it. The checks run in order, and the section ends early when encryption is off or
 * no key is available. Findings are always printed, but count as problems only while notifications
 * are enabled.
 */
#include "diagnose/sections.h"

#include "base/program.h"
#include "notify/credentials.h"
#include "notify/telegram.h"
#include "platform/path.h"
#include "settings/settings_files.h"

// The Telegram credentials key and whether the tokens decode.

namespace zerlin::diagnose {

void credentials(Report& r, const ServiceJson& s) {
  if (s.view.encryption == 0) {
    r.line("encryption is off: bot_token and chat_id are used as they are");
    return;
  }
  const char* env = std::getenv(notify::kKeyEnvironment);
  const std::string key_file = platform::join_path(program_folder(), notify::kKeyFile);
  // A variable that is set but empty is treated as unset, so the key file is reported instead.
  if (env && *env)
    r.line(std::string("key source: the environment variable ") + notify::kKeyEnvironment);
  else
    r.line("key source: " + key_file + (exists(key_file) ? "" : " (missing)"));
  std::string error;
  if (!notify::credentials_key(&error)) {
    r.line("no key: " + error);
    if (s.view.notification_enabled) r.problem("encryption is on but there is no credentials key");
    return;
  }
  const std::pair<const settings::MemberPath*, const settings::Checked<Document>*> credentials[] = {
      {&settings::member::bot_token, &s.view.bot_token}, {&settings::member::chat_id, &s.view.chat_id}};
  for (const auto& [path, credential] : credentials) {
    const std::string member(path->steps().back());
    // The test of the credential comes first, so decryption is tried only on a value that is
    // there; a missing one is reported as not decoding.
    const bool decodes = *credential && notify::decrypt_data(**credential).has_value();
    r.line(std::string(member) + (decodes ? ": decodes under the key" : ": does not decode under the key"));
    if (!decodes && s.view.notification_enabled) r.problem(std::string(member) + " does not decode under the credentials key");
  }
}

}  // namespace zerlin::diagnose
