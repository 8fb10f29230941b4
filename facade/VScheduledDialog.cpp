#include "facade/VScheduledDialog.h"
