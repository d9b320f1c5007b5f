#include "service/collection.h"

#include "base/timestamp.h"
#include "collector/loading.h"
#include "metrics/facts.h"
#include "validation/fn_watch.h"

namespace zerlin::service {

void collect_and_watch() {
  // The records written from here on are this collection's.
  const auto since = current_time();
  collector::get_atol_data();
  validation::fn_watch_after_collection(since);
  metrics::after_collection(since);
}

}  // namespace zerlin::service
