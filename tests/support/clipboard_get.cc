// velnora-clipboard-get: prints the X display's CLIPBOARD text (as another
// desktop program would paste it) and exits; exit code 1 when there is no
// display or no text.
#include <SDL.h>

#include <cstdio>

int main() {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "velnora-clipboard-get: %s\n", SDL_GetError());
    return 1;
  }
  char* text = SDL_GetClipboardText();
  const bool has = text && *text;
  if (has) std::fputs(text, stdout);
  SDL_free(text);
  SDL_Quit();
  return has ? 0 : 1;
}
