#include "b/b.h"
#include "b/private.h"  // allowed: own folder, listed for the header
