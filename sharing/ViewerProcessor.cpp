#include "sharing/ViewerProcessor.h"

// Made with -1: no presenter yet.
ViewerProcessor::ViewerProcessor() { StartToOperate(false, -1); }
