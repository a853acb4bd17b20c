// A build without the window: the console view runs. The build takes
// window.cpp in place of this file where it exists.
#include "win/window.h"

bool RunWindowView() { return false; }
