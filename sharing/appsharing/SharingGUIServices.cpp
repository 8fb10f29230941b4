/*
 * Plugs the screen-sharing classes into layers that reach them through function pointers and an
 * interface, and manages the monitor object a VirtualGUI holds. Install sets those pointers, so it
 * has to run before a GUI layer is built. For each VirtualGUI the order is Build, Stop, Release;
 * participant and monitor calls are forwarded to the monitor, and without one they do nothing or
 * return false.
 */
#include "sharing/appsharing/SharingGUIServices.h"

#include "client/handlers/AnnotationHandOff.h"
#include "facade/gui/AnnotationWindowThread.h"
#include "facade/interface/ClientInterface.h"
#include "gui/VirtualGUI.h"
#include "sharing/annotation/AnnotationBuffer.h"
#include "sharing/annotation/CAnnotationWindowThread.h"
#include "sharing/annotation/GUIAnnotationSwitch.h"
#include "sharing/appsharing/PCApplicationSharingMonitor.h"
#include "sharing/presenter/PresenterProcessor.h"
#include "sharing/viewer/ViewerProcessor.h"
#include "sharing/viewer/window/MyViewerWindow.h"

void SharingGUIServices::Install() {
    // Never destroyed: a GUI layer still standing at exit is shut down after static
    // destruction may have begun, and calls it then.
    static SharingGUIServices* pServices = new SharingGUIServices;
    VirtualGUI::m_pSharingServices = pServices;
    // The client's controller makes its presenter and viewer through the factory screen
    // sharing installs; the program installs everything of screen sharing in this one call.
    InstallProcessorFactory();
    AnnotationHandOff::m_pWriteBuffer = &AnnotationBuffer::WriteBuffer;
    AnnotationWindowThread::m_pFactory = &CAnnotationWindowThread::Create;
    ViewerWindowSink::m_pFactory = &MyViewerWindow::Make;
}

std::unique_ptr<SharingProcessor> SharingGUIServices::CreateProcessor(SharingProcessor::Kind eKind) {
    // Whatever is not PRESENTER gets the viewer.
    if (eKind == SharingProcessor::PRESENTER)
        return std::make_unique<PresenterProcessor>();
    return std::make_unique<ViewerProcessor>();
}

void SharingGUIServices::InstallProcessorFactory() {
    SharingProcessor::m_pFactory = &SharingGUIServices::CreateProcessor;
}

void SharingGUIServices::Build(VirtualGUI& oGUI) {
    // The VirtualGUI owns this raw pointer until Release. An existing monitor is not deleted here,
    // so Release must come before a second Build.
    oGUI.m_oApplicationSharingMonitor = new PCApplicationSharingMonitor;
    oGUI.m_oApplicationSharingMonitor->SetAnnotation(std::make_unique<GUIAnnotationSwitch>(oGUI));
}

void SharingGUIServices::Stop(VirtualGUI& oGUI) {
    // The stopped monitor stays in place, so later calls still reach an object, though one without
    // a bridge.
    if (oGUI.m_oApplicationSharingMonitor)
        oGUI.m_oApplicationSharingMonitor->Stop();
}

void SharingGUIServices::PostMyParticipant(VirtualGUI& oGUI, const Participant& uMe) {
    if (oGUI.m_oApplicationSharingMonitor)
        oGUI.m_oApplicationSharingMonitor->PostMyParticipant(uMe);
}

bool SharingGUIServices::SelectMonitor(VirtualGUI& oGUI, int iMonitor) {
    return oGUI.m_oApplicationSharingMonitor && oGUI.m_oApplicationSharingMonitor->SelectMonitor(iMonitor);
}

void SharingGUIServices::Release(VirtualGUI& oGUI) {
    // The monitor's destructor stops the bridge itself, so this also works without Stop; nulling
    // the pointer makes a second Release harmless.
    delete oGUI.m_oApplicationSharingMonitor;
    oGUI.m_oApplicationSharingMonitor = nullptr;
}

void SharingGUIServices::SetViewerScale(int iScale) {
    ClientInterface::SetViewerScale(iScale);
}
