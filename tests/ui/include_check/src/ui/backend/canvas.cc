// The backend may.
#include <SDL.h>
#include <pango/pangocairo.h>
