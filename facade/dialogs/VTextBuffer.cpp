#include "facade/dialogs/VTextBuffer.h"
