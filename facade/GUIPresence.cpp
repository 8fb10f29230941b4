#include "facade/GUIPresence.h"
