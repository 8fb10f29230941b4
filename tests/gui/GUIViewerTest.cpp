// Viewer sizes, the viewport-changed flag, the viewer texts, the zoom choices and the
// viewer window's rectangle test.

#include <gtest/gtest.h>

#include <cstring>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "gui/GUI.h"
#include "gui/GUIViewer.h"
#include "gui/MyRect.h"
#include "gui/VirtualGUI.h"
#include "support/ClientBase.h"

namespace {

// One recorded message. oData is a copy of the posted bytes, made because the original is deleted
// on arrival. It stays empty for ids other than the two viewer messages.
struct Posted {
    int iMessageId;
    std::vector<char> oData;
};

// Stands in for the GUI layer: records what is posted and frees the data as a front end does.
struct RecordingGUI : GUI {
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override
    {
        Posted p{iMessageId, {}};
        // The two payloads are measured differently: the sizes are raw struct bytes, so the type
        // gives the length, while the text is measured to its NUL and one byte more, so that
        // oData.data() can be read as a C string. Both copies must come before the delete[] below.
        if (iMessageId == GUIViewer::MESSAGE_VIEWER_SIZES) p.oData.assign(pData, pData + sizeof(ViewerSizes));
        if (iMessageId == GUIViewer::MESSAGE_VIEWER_TEXT) p.oData.assign(pData, pData + std::strlen(pData) + 1);
        delete[] pData;
        oPosted.push_back(std::move(p));
    }
    std::vector<Posted> oPosted;
};

// Puts the recorder in the place of the global GUI pointer. The viewport flag is static and would
// carry over from one test to the next, so SetUp clears it. TearDown resets the pointer because
// oGUI dies with the fixture.
struct GUIViewerTest : testing::Test {
    void SetUp() override
    {
        GUI::m_oGUI = &oGUI;
        GUIViewer::ClearViewportChanged();
    }
    void TearDown() override { GUI::m_oGUI = nullptr; }
    RecordingGUI oGUI;
};

} // namespace

TEST_F(GUIViewerTest, StartsEmpty)
{
    GUIViewer oViewer;
    EXPECT_EQ(oViewer.m_iPresenterScreenWidth, 0);
    EXPECT_EQ(oViewer.m_iViewportHeight, 0);
    EXPECT_EQ(oViewer.m_iViewerState, -1);
    EXPECT_FALSE(GUIViewer::IsViewportChanged());
}

// The flag follows the viewport alone: 1280x720 differs from the new viewer's empty viewport and
// raises it, while a later change of the screen from 1920x1080 to 2560x1440 is stored and posted
// without raising it.
TEST_F(GUIViewerTest, SizesArePostedAndANewViewportRaisesTheFlag)
{
    GUIViewer oViewer;
    ViewerSizes oSizes{1920, 1080, 1280, 720};
    EXPECT_TRUE(oViewer.SetViewerSizes(&oSizes));
    EXPECT_EQ(oViewer.m_iPresenterScreenWidth, 1920);
    EXPECT_EQ(oViewer.m_iViewportWidth, 1280);
    EXPECT_TRUE(GUIViewer::IsViewportChanged());
    GUIViewer::ClearViewportChanged();

    // Same viewport, another screen size: posted, the flag stays down.
    ViewerSizes oSame{2560, 1440, 1280, 720};
    EXPECT_TRUE(oViewer.SetViewerSizes(&oSame));
    EXPECT_FALSE(GUIViewer::IsViewportChanged());
    EXPECT_EQ(oViewer.m_iPresenterScreenWidth, 2560);

    ASSERT_EQ(oGUI.oPosted.size(), 2u);
    EXPECT_EQ(oGUI.oPosted[1].iMessageId, 5101);
    ViewerSizes oCopy;
    // The posted bytes are copied into a real ViewerSizes instead of being read through a cast
    // pointer, which would break the aliasing rules.
    std::memcpy(&oCopy, oGUI.oPosted[1].oData.data(), sizeof(oCopy));
    EXPECT_EQ(oCopy.m_iPresenterScreenHeight, 1440);
    EXPECT_EQ(oCopy.m_iViewportHeight, 720);
}

// The recorder calls delete[] on what it receives, so PostViewerText has to hand over its own heap
// copy. Posting the string's own buffer would free memory that sText still owns.
TEST_F(GUIViewerTest, ViewerTextIsPostedAsACopy)
{
    GUIViewer oViewer;
    std::string sText = "presenter paused";
    EXPECT_TRUE(oViewer.PostViewerText(sText.c_str()));
    sText[0] = 'X';
    // A null text still returns true but posts nothing, so the count below stays at 1.
    EXPECT_TRUE(oViewer.PostViewerText(nullptr));
    ASSERT_EQ(oGUI.oPosted.size(), 1u);
    EXPECT_EQ(oGUI.oPosted[0].iMessageId, 5102);
    EXPECT_STREQ(oGUI.oPosted[0].oData.data(), "presenter paused");
}

// The recorder still exists but is unhooked, so its empty list shows that nothing reached it. The
// calls still return true and the viewer keeps the new sizes: success here does not mean that a
// message was posted.
TEST_F(GUIViewerTest, WithoutAGUINothingIsPosted)
{
    GUI::m_oGUI = nullptr;
    GUIViewer oViewer;
    ViewerSizes oSizes{800, 600, 800, 600};
    EXPECT_TRUE(oViewer.SetViewerSizes(&oSizes));
    EXPECT_TRUE(oViewer.PostViewerText("text"));
    EXPECT_TRUE(oViewer.AttachViewerWindow(0x1234));
    EXPECT_TRUE(oViewer.DetachViewerWindow(0x1234));
    EXPECT_EQ(oViewer.m_iViewportWidth, 800);
    EXPECT_TRUE(oGUI.oPosted.empty());
}

TEST_F(GUIViewerTest, ZoomChoicesNeedTheFacade)
{
    using Choice = void (GUIViewer::*)();
    const std::pair<Choice, int> aChoices[] = {
        {&GUIViewer::SetScaleFitToScreenUpTo100, 0}, {&GUIViewer::SetScaleFitToScreen, 1},
        {&GUIViewer::SetScale100, 2}, {&GUIViewer::SetScale90, 3}, {&GUIViewer::SetScale80, 4},
        {&GUIViewer::SetScale70, 5}, {&GUIViewer::SetScale60, 6}, {&GUIViewer::SetScale50, 7},
        {&GUIViewer::SetScale150, 8}, {&GUIViewer::SetScale200, 9}, {&GUIViewer::SetScale400, 10},
    };
    GUIViewer oViewer;
    // 5 differs from the 10 that SetScale400 would store, so a choice that slipped through would
    // show.
    ClientBase::m_iViewerScale = 5;
    oViewer.SetScale400();
    EXPECT_EQ(ClientBase::m_iViewerScale, 5) << "no GUI layer: nothing happens";

    // A GUI layer built without the facade's services has no facade.
    auto pGUI = std::make_unique<VirtualGUI>();
    ASSERT_EQ(pGUI->m_oClientInterface, nullptr);
    oViewer.SetScale400();
    EXPECT_EQ(ClientBase::m_iViewerScale, 5) << "no facade: nothing happens";

    // Only the facade's presence is looked at (the layer knows it by name alone): any address
    // stands for it, nothing is read through it.
    alignas(std::max_align_t) unsigned char aFacade[64] = {};
    pGUI->m_oClientInterface = reinterpret_cast<ClientInterface*>(aFacade);
    // Each expected code differs from the value left by the step before (5, then 0, 1, 2 and so
    // on), so a choice that stores nothing fails.
    for (auto [fChoice, iCode] : aChoices) {
        (oViewer.*fChoice)();
        EXPECT_EQ(ClientBase::m_iViewerScale, iCode);
    }
    // The pointer leads to plain stack bytes, not to an object, so it is taken out before Shutdown
    // and the destructor can meet it.
    pGUI->m_oClientInterface = nullptr;
    pGUI->Shutdown();
    ClientBase::m_iViewerScale = 0;
}

// Right and bottom are exclusive: 0,0,1,1 spans one column and one row and is not empty, while
// equal or reversed edges are. Only the differences count, so -5,-5,-4,-4 is not empty either.
TEST(MyRectTest, EmptyUnlessItSpansAColumnAndARow)
{
    struct Case {
        MyRect oRect;
        bool bEmpty;
    };
    const Case aCases[] = {
        {{0, 0, 0, 10}, true}, {{0, 0, 1, 1}, false}, {{5, 5, 2, 9}, true},
        {{0, 10, 5, 10}, true}, {{0, 10, 5, 4}, true}, {{-5, -5, -4, -4}, false},
    };
    for (const Case& c : aCases)
        EXPECT_EQ(c.oRect.IsEmpty(), c.bEmpty)
            << c.oRect.left << "," << c.oRect.top << "," << c.oRect.right << "," << c.oRect.bottom;
}
