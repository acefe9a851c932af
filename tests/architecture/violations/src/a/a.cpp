// a may include nothing outside itself
#include <vector>
#include "b/b.h"
#include "a.h"
