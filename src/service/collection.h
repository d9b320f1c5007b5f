#pragma once
// A collecting start's work: the collection, then the FN watch's warnings over
// what it read.
namespace zerlin::service {

void collect_and_watch();

}  // namespace zerlin::service
