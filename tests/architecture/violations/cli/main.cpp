#include "b/b.h"
#include "b/private.h"
#include "nothere.h"
