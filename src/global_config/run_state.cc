#include "global_config/run_state.h"

#include <utility>

namespace global_config {

int32_t RunState::error_code() const {
  std::lock_guard lock(mutex_);
  return error_.error_code;
}

ErrorRecord RunState::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void RunState::RecordError(ErrorCode code, const ErrorDetails& details) {
  std::lock_guard lock(mutex_);
  error_.error_code = code;
  // An empty detail keeps the value of an earlier error; a detail given as 0 overwrites it.
  if (details.detail_0) error_.detail_code_0 = *details.detail_0;
  if (details.detail_1) error_.detail_code_1 = *details.detail_1;
  if (details.detail_2) error_.detail_code_2 = *details.detail_2;
  if (details.detail_3) error_.detail_code_3 = *details.detail_3;
  if (details.message) error_.error_message = *details.message;
  if (details.message_1) error_.error_message_1 = *details.message_1;
  if (details.message_2) error_.error_message_2 = *details.message_2;
}

void RunState::set_error_code(int32_t code) {
  std::lock_guard lock(mutex_);
  error_.error_code = code;
}

void RunState::ClearError() {
  std::lock_guard lock(mutex_);
  error_.error_code = kErrorNone;
  error_.detail_code_0 = 0;
  error_.detail_code_1 = 0;
  error_.detail_code_2 = 0;
  error_.detail_code_3 = 0;
}

std::string RunState::current_component() const {
  std::lock_guard lock(mutex_);
  return current_component_;
}

void RunState::set_current_component(std::string name) {
  std::lock_guard lock(mutex_);
  current_component_ = std::move(name);
}

std::optional<std::string> RunState::network_doctor() const {
  std::lock_guard lock(mutex_);
  return network_doctor_;
}

void RunState::set_network_doctor(std::string verdict_json) {
  std::lock_guard lock(mutex_);
  network_doctor_ = std::move(verdict_json);
}

RunState& ThisRun() {
  // Built on the first call; the language makes that initialisation happen once even when threads
  // race.
  static RunState state;
  return state;
}

}  // namespace global_config
