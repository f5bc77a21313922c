// Display scale steps of the Windows backend. Internal to the backend.
#pragma once

namespace ui::backend {

// The nearest of the steps 1, 1.25, 1.5 and 2.
double SnapScale(double s);
// Layout units to device pixels for a monitor of that DPI: VELNORA_UI_SCALE
// when set, else dpi / 96, snapped to the steps.
double ScaleForDpi(unsigned dpi);

}  // namespace ui::backend
