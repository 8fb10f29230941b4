#include "sharing/PresenterProcessor.h"

#include "sharing/ViewerProcessor.h"

PresenterProcessor::PresenterProcessor() = default;

std::unique_ptr<SharingProcessor> PresenterProcessor::Create(SharingProcessor::Kind eKind) {
    if (eKind == SharingProcessor::PRESENTER)
        return std::make_unique<PresenterProcessor>();
    return std::make_unique<ViewerProcessor>();
}

void PresenterProcessor::InstallFactory() {
    SharingProcessor::m_pFactory = &PresenterProcessor::Create;
}
