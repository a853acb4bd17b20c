#include "update/run.h"

ApplicationState App;

void ResetApplication() { App = ApplicationState{}; }
