#include "facade/dialogs/VPresenterControlDialog.h"
