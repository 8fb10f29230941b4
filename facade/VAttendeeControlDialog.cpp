#include "facade/VAttendeeControlDialog.h"
