// A window that goes through the tool's object, as it should.
#include "workflow/tool.h"

int probe() { return 0; }
