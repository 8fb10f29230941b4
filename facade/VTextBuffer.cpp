#include "facade/VTextBuffer.h"
