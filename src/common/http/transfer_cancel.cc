#include "common/http/transfer_cancel.h"

namespace common {
namespace {
thread_local const std::atomic<bool>* t_cancel_flag = nullptr;
}  // namespace

TransferCancelScope::TransferCancelScope(const std::atomic<bool>& flag) { t_cancel_flag = &flag; }

TransferCancelScope::~TransferCancelScope() { t_cancel_flag = nullptr; }

bool TransferCancelled() { return t_cancel_flag && t_cancel_flag->load(std::memory_order_relaxed); }

}  // namespace common
