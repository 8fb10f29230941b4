#include "gui/GUIViewer.h"

#include <cstring>

#include "gui/GUI.h"
#include "gui/VGUIInterface.h"
#include "gui/ViewerHost.h"
#include "support/ClientBase.h"

bool GUIViewer::SetViewerSizes(const ViewerSizes* pSizes)
{
    if (!pSizes) return true;
    if (pSizes->m_iViewportWidth != m_iViewportWidth || pSizes->m_iViewportHeight != m_iViewportHeight)
        m_bViewportChanged = true;
    m_iPresenterScreenWidth = pSizes->m_iPresenterScreenWidth;
    m_iPresenterScreenHeight = pSizes->m_iPresenterScreenHeight;
    m_iViewportWidth = pSizes->m_iViewportWidth;
    m_iViewportHeight = pSizes->m_iViewportHeight;
    if (GUI* pGUI = GUI::m_oGUI) {
        char* pCopy = new char[sizeof(ViewerSizes)];
        std::memcpy(pCopy, pSizes, sizeof(ViewerSizes));
        pGUI->PostGUIMessage(MESSAGE_VIEWER_SIZES, 0, pCopy);
    }
    return true;
}

bool GUIViewer::PostViewerText(const char* sText)
{
    if (!sText) return true;
    if (GUI* pGUI = GUI::m_oGUI) {
        const size_t uLength = std::strlen(sText);
        char* pCopy = new char[uLength + 1];
        std::memcpy(pCopy, sText, uLength + 1);
        pGUI->PostGUIMessage(MESSAGE_VIEWER_TEXT, 0, pCopy);
    }
    return true;
}

bool GUIViewer::AttachViewerWindow(intptr_t hViewerWindow)
{
    if (ViewerHost* pHost = ViewerHost::m_pHost.load())
        if (VGUIInterface* pFrontEnd = pHost->GetFrontEnd()) pFrontEnd->AttachViewerWindow(hViewerWindow);
    return true;
}

bool GUIViewer::DetachViewerWindow(intptr_t hViewerWindow)
{
    if (ViewerHost* pHost = ViewerHost::m_pHost.load())
        if (VGUIInterface* pFrontEnd = pHost->GetFrontEnd()) pFrontEnd->DetachViewerWindow(hViewerWindow);
    return true;
}

void GUIViewer::SetViewerScale(int iScale)
{
    // Only with a facade. The facade stores the zoom mode, which the layouts read; screen
    // sharing hands it on to a running viewer's window.
    ViewerHost* pHost = ViewerHost::m_pHost.load();
    if (!pHost || !pHost->HasFacade()) return;
    ClientBase::m_iViewerScale = iScale;
    pHost->SetViewerScale(iScale);
}
