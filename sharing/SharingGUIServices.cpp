#include "sharing/SharingGUIServices.h"

#include "gui/VirtualGUI.h"
#include "sharing/PCApplicationSharingMonitor.h"

void SharingGUIServices::Install() {
    // Never destroyed: a GUI layer still standing at exit is shut down after static
    // destruction may have begun, and calls it then.
    static SharingGUIServices* pServices = new SharingGUIServices;
    VirtualGUI::m_pSharingServices = pServices;
}

void SharingGUIServices::Build(VirtualGUI& oGUI) {
    oGUI.m_oApplicationSharingMonitor = new PCApplicationSharingMonitor;
}

void SharingGUIServices::Stop(VirtualGUI& oGUI) {
    if (oGUI.m_oApplicationSharingMonitor)
        oGUI.m_oApplicationSharingMonitor->Stop();
}

void SharingGUIServices::Release(VirtualGUI& oGUI) {
    delete oGUI.m_oApplicationSharingMonitor;
    oGUI.m_oApplicationSharingMonitor = nullptr;
}
