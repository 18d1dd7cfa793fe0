// A window that reaches for the database past the tool's object.
#include "db/session.h"

int probe() { return 0; }
