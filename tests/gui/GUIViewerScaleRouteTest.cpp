// A zoom choice of the front end reaches the layer that shows the viewer (screen sharing's
// services), and nothing reaches it without a facade.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "gui/GUIViewer.h"
#include "gui/VirtualGUI.h"
#include "gui/VirtualGUIServices.h"
#include "support/ClientBase.h"

namespace {

class RecordingSharing : public VirtualGUIServices {
public:
    void SetViewerScale(int iScale) override { m_vScales.push_back(iScale); }
    std::vector<int> m_vScales;
};

TEST(GUIViewerScaleRouteTest, EveryZoomChoiceReachesTheSharingServicesOnlyWithAFacade) {
    RecordingSharing oSharing;
    VirtualGUIServices* pBefore = VirtualGUI::m_pSharingServices;
    VirtualGUI::m_pSharingServices = &oSharing;
    const int iScaleBefore = ClientBase::m_iViewerScale;
    {
        auto pGUI = std::make_unique<VirtualGUI>();
        GUIViewer oViewer;
        oViewer.SetScale200();
        EXPECT_TRUE(oSharing.m_vScales.empty()) << "no facade: nothing is handed on";

        // Only the facade's presence is looked at: any address stands for it.
        alignas(std::max_align_t) unsigned char aFacade[64] = {};
        pGUI->m_oClientInterface = reinterpret_cast<ClientInterface*>(aFacade);
        oViewer.SetScaleFitToScreenUpTo100();
        oViewer.SetScale150();
        oViewer.SetScale400();
        EXPECT_EQ(oSharing.m_vScales, (std::vector<int>{0, 8, 10}));
        pGUI->m_oClientInterface = nullptr;
    }
    VirtualGUI::m_pSharingServices = pBefore;
    ClientBase::m_iViewerScale = iScaleBefore;
}

}  // namespace
