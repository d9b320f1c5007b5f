#include "collector/fn_health.h"

#include <string>

#include "base/stop.h"
#include "collector/driver.h"
#include "collector/driver_abi.h"
#include "logging/logger.h"
#include "settings/fn_watch.h"
#include "settings/json_text.h"

namespace zerlin::collector {
using settings::Document;
namespace fn_health = settings::fn_health;

namespace {

const char* truth(bool b) { return b ? "True" : "False"; }

// Unlike the record's own steps, these test the driver's answer: a failed query
// leaves zeros behind, and zero unsent documents or no flags would read as "all is
// well" when nothing was learnt.
void fn_query(Driver& d, unsigned data_type) {
  d.set_param_int(fptr::PARAM_FN_DATA_TYPE, data_type);
  if (int rc = d.fn_query_data(); rc != fptr::OK)
    throw DriverError("FN query " + std::to_string(data_type) + " failed with result " + std::to_string(rc));
}

// A step's values land in `out` only when the whole step was read.
template <class Body>
void step(Document& out, Body&& body) {
  // None of the reads begins once the service is stopping.
  if (stop_skips("чтение состояния ФН")) return;
  Document values = Document::object();
  try {
    body(values);
  } catch (...) {
    rethrow_if_driver_fault();
    logging::logger_zerlin().error("Не удалось сделать запрос к ФР", logging::current_failure());
    return;
  }
  for (auto& [key, value] : values.items()) out[key] = value;
}

}  // namespace

Document read_fn_health(Driver& d) {
  Document health = Document::object();
  step(health, [&](Document& v) {
    fn_query(d, fptr::FNDT_OFD_EXCHANGE_STATUS);
    v[fn_health::unsent_documents] = std::to_string(d.get_param_int(fptr::PARAM_DOCUMENTS_COUNT));
    v[fn_health::first_unsent_number] = std::to_string(d.get_param_int(fptr::PARAM_DOCUMENT_NUMBER));
    auto first = d.get_param_datetime_if_set(fptr::PARAM_DATE_TIME);
    v[fn_health::first_unsent_time] = first ? first->text() : "None";
  });
  step(health, [&](Document& v) {
    fn_query(d, fptr::FNDT_FN_INFO);
    v[fn_health::fn_flags] = std::to_string(d.get_param_int(fptr::PARAM_FN_FLAGS));
    v[fn_health::need_replacement] = truth(d.get_param_bool(fptr::PARAM_FN_NEED_REPLACEMENT));
    v[fn_health::resource_exhausted] = truth(d.get_param_bool(fptr::PARAM_FN_RESOURCE_EXHAUSTED));
    v[fn_health::memory_overflow] = truth(d.get_param_bool(fptr::PARAM_FN_MEMORY_OVERFLOW));
    v[fn_health::ofd_timeout] = truth(d.get_param_bool(fptr::PARAM_FN_OFD_TIMEOUT));
    v[fn_health::critical_error] = truth(d.get_param_bool(fptr::PARAM_FN_CRITICAL_ERROR));
  });
  step(health, [&](Document& v) {
    fn_query(d, fptr::FNDT_VALIDITY);
    v[fn_health::registrations_remain] = std::to_string(d.get_param_int(fptr::PARAM_REGISTRATIONS_REMAIN));
  });
  return health;
}

}  // namespace zerlin::collector
