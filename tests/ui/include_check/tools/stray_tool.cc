// A tool that opens its own window.
  #  include "SDL.h"
