/*
 * Chooses the function table the checks call: a null g_outside selects the real one, and a scope
 * object puts its own member there instead. Scopes must end in the reverse order of their
 * creation, since each one restores the pointer it found.
 */
#include "validation/outside.h"

#include <atomic>

#include "host/identifiers.h"
#include "notify/telegram.h"

namespace zerlin::validation {
namespace {

const Outside& real_outside() {
  static const Outside o{host::get_user_appdata, notify::send_tg_message};
  return o;
}

// Never null: the real functions unless a test installed others.
std::atomic<const Outside*> g_outside{nullptr};

const Outside& installed() {
  const Outside* o = g_outside.load();
  return o ? *o : real_outside();
}

}  // namespace

const Outside& outside() { return installed(); }

ScopedOutsideForTesting::ScopedOutsideForTesting(Outside replacement) : installed_(std::move(replacement)) {
  const Outside& before = installed();
  // Gaps are filled before the exchange, so no empty function is ever published.
  if (!installed_.get_user_appdata) installed_.get_user_appdata = before.get_user_appdata;
  if (!installed_.send_tg_message) installed_.send_tg_message = before.send_tg_message;
  previous_ = g_outside.exchange(&installed_);
}

ScopedOutsideForTesting::~ScopedOutsideForTesting() { g_outside.store(previous_); }

}  // namespace zerlin::validation
