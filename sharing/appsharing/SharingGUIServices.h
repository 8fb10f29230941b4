#pragma once

#include <memory>

#include "client/SharingProcessor.h"
#include "gui/VirtualGUIServices.h"

// Screen sharing's side of the GUI layer: builds, stops and deletes the application-sharing
// monitor the GUI layer holds. The GUI layer sits below screen sharing and cannot build it
// itself.
class SharingGUIServices : public VirtualGUIServices {
public:
    // Installs the one instance as VirtualGUI::m_pSharingServices, and the presenter and viewer
    // factory of the client's controller. Whoever builds the GUI layer calls this first; calling
    // it again changes nothing.
    static void Install();
    // The controller's factory for both processors (SharingProcessor::m_pFactory). It lives
    // here, above both, because neither processor may know the other.
    static std::unique_ptr<SharingProcessor> CreateProcessor(SharingProcessor::Kind eKind);
    static void InstallProcessorFactory();

    void Build(VirtualGUI& oGUI) override;
    void Stop(VirtualGUI& oGUI) override;
    void Release(VirtualGUI& oGUI) override;
    void PostMyParticipant(VirtualGUI& oGUI, const Participant& uMe) override;
    bool SelectMonitor(VirtualGUI& oGUI, int iMonitor) override;
    // To the operating viewer processor, which posts it to its window (2028).
    void SetViewerScale(int iScale) override;
};
