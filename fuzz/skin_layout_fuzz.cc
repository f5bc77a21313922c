// A skin layout (XML): built into a control tree and laid out, as a window
// does with the layouts of the skin package.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "ui/paint_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ui::CPaintManagerUI manager;
  if (manager.LoadLayoutFromText(fuzz::Text(data, size))) {
    manager.SetClientSize(manager.window().size);
    manager.SetClientSize(ui::SIZE{1, 1});
  }
  return 0;
}
