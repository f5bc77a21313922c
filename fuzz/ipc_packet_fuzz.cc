// The inter-process packet decoder: a received channel buffer.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "ipc/ipc_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipc::IpcPacket packet;
  if (ipc::ParsePacket(fuzz::Text(data, size), &packet)) ipc::Serialize(packet);
  return 0;
}
