#pragma once
// The FN's health, read with the FN watch on: the exchange with the fiscal data
// operator (documents not yet acknowledged), the FN's warning flags and the
// re-registrations left. It becomes the device record's last member `fn_health`
// (its members: settings/fn_watch.h).
#include "settings/document.h"

namespace zerlin::collector {

class Driver;

// Three query steps on an open register: operator exchange, FN flags,
// re-registrations left. A step that fails is logged as every query step is
// ("Не удалось сделать запрос к ФР") and leaves its members out; the others stay.
settings::Document read_fn_health(Driver& d);

}  // namespace zerlin::collector
