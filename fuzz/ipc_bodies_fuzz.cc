// A received packet decoded and its body read by the reader of its message:
// 50001 (the store's app install progress), 50002 (install control) and
// 80001 (an install-state record, the form the install-state store keeps).
#include <cstdint>

#include "common/stores/install_states.h"
#include "fuzz/fuzz_input.h"
#include "ipc/ipc_packet.h"
#include "wrapper/app_install_state.h"
#include "wrapper/install_ctrl_code.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipc::IpcPacket packet;
  if (!ipc::ParsePacket(fuzz::Text(data, size), &packet)) return 0;
  switch (packet.msg_id) {
    case 50001:
      if (auto state = wrapper::AppInstallState::Parse(packet.data)) wrapper::ReadProgress(state->progress);
      break;
    case 50002: {
      std::string error;
      wrapper::ReadInstallCtrlCode(packet.data, &error);
      break;
    }
    case 80001:
      common::InstallStateFromJson(packet.data);
      break;
  }
  return 0;
}
