// A front end that runs a step of an action itself instead of the action.
#include "workflow/target.h"

int probe() { return 0; }
