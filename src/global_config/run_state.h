// What changes while the installer runs, kept apart from the configuration:
// the cancel flag, the error code (the process exit code) with its details,
// the front end's card, the component being worked on, the window's choices
// and the install's times. One instance, reached through ThisRun().
//
// Thread contract: any thread may call any member. The install driver (on
// the main thread or a window's worker, and from downloader callbacks)
// records errors, the component and the times; the front ends set the card
// and the window's choices; the messaging thread cancels; reports, the
// feedback texts and the exit code read. Flags, the card and the times are
// atomics. The error record, the component name and the network doctor's
// verdict sit under one mutex, so an error is recorded and read as a whole
// (code and details of one failure) and texts are only ever read as copies.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "global_config/error_code.h"

namespace global_config {

// error_code and the details that explain it, as one copy.
struct ErrorRecord {
  int32_t error_code = 0;
  int32_t detail_code_0 = 0;
  int32_t detail_code_1 = 0;
  int32_t detail_code_2 = 0;
  int32_t detail_code_3 = 0;
  std::string error_message;
  std::string error_message_1;
  // Nothing assigns it; it is reported empty.
  std::string error_message_2;
};

// What the network doctor found after a download failed for good: its code
// ("dns", "http_404", ...), the facts it rests on, and one sentence of advice
// for a person. An empty code: the doctor has not run.
struct NetworkVerdict {
  std::string code;
  std::string facts;
  std::string advice;
};

class RunState {
 public:
  // Set when the user or a caller ends the install; from then on the driver
  // sends no more notifications.
  bool install_cancelled() const { return install_cancelled_.load(); }
  void set_install_cancelled(bool cancelled) { install_cancelled_ = cancelled; }

  int32_t error_code() const;
  ErrorRecord error() const;
  // Sets error_code and the given detail fields; fields left empty keep
  // their values.
  void RecordError(ErrorCode code, const ErrorDetails& details = {});
  // Sets error_code alone (the driver's final code; tests).
  void set_error_code(int32_t code);
  // Back to no error: error_code and the four detail codes become 0; the
  // messages stay.
  void ClearError();

  // Which card the front end shows: 0 start, 1 custom settings,
  // 2 installing, 3 complete.
  int32_t ui_card_state() const { return ui_card_state_.load(); }
  void set_ui_card_state(int32_t card) { ui_card_state_ = card; }

  // The network doctor's last verdict, read by the error card and the run's
  // result; it never changes the error code.
  NetworkVerdict network_verdict() const;
  void set_network_verdict(NetworkVerdict verdict);

  // The component being downloaded or installed; empty between stages.
  std::string current_component() const;
  void set_current_component(std::string name);

  // The window's agreement box, and whether the user used the desktop-link box.
  bool agreement_accepted() const { return agreement_accepted_.load(); }
  void set_agreement_accepted(bool accepted) { agreement_accepted_ = accepted; }
  bool desktop_link_option_touched() const { return desktop_link_option_touched_.load(); }
  void set_desktop_link_option_touched(bool touched) { desktop_link_option_touched_ = touched; }

  // Clock readings in 100-nanosecond units: when the driver started, and
  // from start to completion or error.
  int64_t install_start_tick() const { return install_start_tick_.load(); }
  void set_install_start_tick(int64_t tick) { install_start_tick_ = tick; }
  int64_t install_duration() const { return install_duration_.load(); }
  void set_install_duration(int64_t ticks) { install_duration_ = ticks; }

  // Set when a failed install removed the product key; shut-down removes it
  // once more after the probes, which write beside the install, have ended.
  bool product_key_removed() const { return product_key_removed_.load(); }
  void set_product_key_removed(bool removed) { product_key_removed_ = removed; }

 private:
  std::atomic<bool> install_cancelled_{false};
  std::atomic<int32_t> ui_card_state_{0};
  std::atomic<bool> agreement_accepted_{false};
  std::atomic<bool> desktop_link_option_touched_{false};
  std::atomic<int64_t> install_start_tick_{0};
  std::atomic<int64_t> install_duration_{0};
  std::atomic<bool> product_key_removed_{false};

  mutable std::mutex mutex_;  // guards error_, current_component_ and network_verdict_
  ErrorRecord error_;
  std::string current_component_;
  NetworkVerdict network_verdict_;
};

// The single instance.
RunState& ThisRun();

}  // namespace global_config
