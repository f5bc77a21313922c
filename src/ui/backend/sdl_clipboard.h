// The desktop's clipboard (the X11 CLIPBOARD selection through SDL2) as the
// platform clipboard's backend while the toolkit's video is up. Internal to
// the toolkit's backend.
#pragma once

namespace ui::backend {

// Called once SDL's video subsystem runs; later clipboard calls of the
// process then reach the desktop's clipboard.
void InstallSdlClipboard();

}  // namespace ui::backend
