#include "sharing/SharingGUIServices.h"

#include "gui/VirtualGUI.h"
#include "sharing/PCApplicationSharingMonitor.h"

void SharingGUIServices::Install() {
    static SharingGUIServices uServices;
    VirtualGUI::m_pSharingServices = &uServices;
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
