#include "wrapper/background_fetches.h"

#include <utility>

#include "common/http/transfer_cancel.h"

namespace wrapper {

void BackgroundFetches::Start(std::function<void()> work) {
  threads_.emplace_back([this, work = std::move(work)] {
    common::TransferCancelScope scope(stop_);
    work();
  });
}

void BackgroundFetches::StopAll() {
  stop_ = true;
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

}  // namespace wrapper
