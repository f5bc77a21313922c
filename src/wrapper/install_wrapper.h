// The base of every front end: it owns the install driver and lets other
// processes pause, resume or end the install through the "InstallCtrl"
// message (50002: {"code": 1 pause, 2 resume, 3 end}).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "ipc/ipc_context.h"

namespace wrapper {

// The install driver as a front end steers it. Stop, Pause and Resume are
// called from the messaging layer's threads while Run runs on another, so
// a driver must take them at any time.
class IInstallDriver {
 public:
  virtual ~IInstallDriver() = default;
  // Runs the whole install; 0 on success, else the error code.
  virtual int32_t Run() = 0;
  // Aborts a running download; may be called more than once.
  virtual void Stop() = 0;
  // Pause or resume the running download; each returns the previous
  // download state (1 running, 2 paused).
  virtual int32_t Pause() = 0;
  virtual int32_t Resume() = 0;
};

// Owns the driver (handing over another destroys the one held) and
// registers the InstallCtrl handler with the messaging layer when built.
// The first wrapper of a process keeps the registration; a wrapper that is
// gone no longer reacts. A derived front end calls DetachControl() first
// thing in its destructor, so no control message reaches it half destroyed.
class InstallWrapper {
 public:
  static constexpr int32_t kInstallCtrlMsgId = 50002;
  static constexpr int32_t kCodePause = 1;
  static constexpr int32_t kCodeResume = 2;
  static constexpr int32_t kCodeExit = 3;

  explicit InstallWrapper(ipc::IpcContext& ipc = ipc::Ipc());
  virtual ~InstallWrapper();
  InstallWrapper(const InstallWrapper&) = delete;
  InstallWrapper& operator=(const InstallWrapper&) = delete;

  // Runs the front end until it is finished.
  virtual int32_t Exec() = 0;
  // Ends the install: marks it cancelled and stops the driver. The code is
  // for windows that close with it; the base ignores it. May run more than
  // once and from any thread.
  virtual void Exit(int32_t code);

  void SetDriver(std::unique_ptr<IInstallDriver> driver);
  bool has_driver();
  bool success() const { return success_; }

  // The InstallCtrl handler body: false (with a log line) when the data
  // holds no numeric "code".
  bool OnInstallCtrl(const nlohmann::json& data);

 protected:
  void DetachControl();
  // True until the silent front end sees an error.
  bool success_ = true;

 private:
  // What the registered handler reaches the wrapper through; cleared when
  // the wrapper goes. The mutex is held while a control message is handled.
  struct ControlTarget {
    std::mutex mu;
    InstallWrapper* wrapper = nullptr;
  };
  std::shared_ptr<ControlTarget> control_;

  std::mutex driver_mu_;  // guards driver_
  std::unique_ptr<IInstallDriver> driver_;
};

}  // namespace wrapper
