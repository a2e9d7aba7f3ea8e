#include "terminal/ui.h"
