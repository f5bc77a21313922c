#include "ui/backend/sdl_clipboard.h"

#include <SDL.h>

#include <string>
#include <string_view>

#include "platform/clipboard.h"
#include "platform/error.h"

namespace ui::backend {
namespace {

// SDL owns the selection through its hidden clipboard window and answers
// other programs' requests from the event loop.
long SetText(std::string_view text) {
  const std::string copy(text);
  return SDL_SetClipboardText(copy.c_str()) == 0 ? platform::kErrorSuccess : platform::kErrorAccessDenied;
}

std::string GetText() {
  char* text = SDL_GetClipboardText();
  std::string out = text ? text : "";
  SDL_free(text);
  return out;
}

}  // namespace

void InstallSdlClipboard() { platform::SetClipboardBackend({&SetText, &GetText}); }

}  // namespace ui::backend
