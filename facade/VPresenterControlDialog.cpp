#include "facade/VPresenterControlDialog.h"
