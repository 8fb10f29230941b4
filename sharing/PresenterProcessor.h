#pragma once

#include <memory>

#include "sharing/SharingProcessorThread.h"

// The presenter side of screen sharing, as the controller sees it: started when the controller's
// loop starts, stopped and joined when it ends.
class PresenterProcessor : public SharingProcessorThread {
public:
    PresenterProcessor();

    // The controller's factory for both processors; the program installs it before the
    // client runs (SharingProcessor::m_pFactory).
    static std::unique_ptr<SharingProcessor> Create(SharingProcessor::Kind eKind);
    static void InstallFactory();
};
