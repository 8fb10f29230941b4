#pragma once

#include <memory>

#include "sharing/SharingProcessorThread.h"

// The viewer side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends.
class ViewerProcessor : public SharingProcessorThread {
public:
    ViewerProcessor();
};
