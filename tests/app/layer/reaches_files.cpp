// A window that reaches for the files past the tool's object.
#include "files/atomic_file.h"

int probe() { return 0; }
