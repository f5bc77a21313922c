// A model file that reaches past the canvas door.
#include <cairo.h>
