/*
 * Feeds webcam status codes to GUIVideo and checks the new state, the flag and the messages posted
 * for the front end. No front end runs here: messages stay in the global queue until TakePosted
 * drains it, which also makes the test their owner. The user type in GUIEnvironment decides which
 * refusal phrase is used, so it is set before each callback.
 */
#include <gtest/gtest.h>

#include "facade/gui/GUIVideo.h"
#include "gui/GUIEnvironment.h"
#include "gui/GUIMessage.h"
#include "support/InboundQueue.h"

namespace {

struct Taken {
    int iId;
    std::string sText;
};

std::vector<Taken> TakePosted() {
    std::vector<Taken> v;
    if (auto pList = g_oGUIMessageQueue.TakeAll()) {
        for (auto& pTaken : *pList) {
            GUIMessage* m = pTaken.release();
            Taken t {m->m_iMessageId, {}};
            // Message 5077 carries a heap text in its value field, so it is copied and freed here.
            // The other ids expected here carry no text.
            if (m->m_iMessageId == 5077) {
                char* s = reinterpret_cast<char*>(m->m_iValue);
                t.sText = s;
                delete[] s;
            }
            v.push_back(t);
            delete m;
        }
    }
    return v;
}

TEST(GUIVideoTest, StatusCodesMoveTheStateAndTellTheFrontEnd) {
    GUIEnvironment::ResetForTesting();
    // Empties the queue of anything posted earlier, which would otherwise be counted in the first
    // row.
    TakePosted();
    struct Row {
        const char* sName;
        int iStatus;
        bool bKeep;
        bool bPresenter;
        int iState;
        std::vector<int> vPosted;
        const char* sPhrase;
    } aRows[] = {
        {"0 idles", 0, false, false, 0, {}, nullptr},
        {"2 stops the webcam", 2, false, false, 3, {}, nullptr},
        {"2 kept leaves it running", 2, true, false, 2, {}, nullptr},
        {"4 failed to start", 4, false, false, 4, {5085, 5077}, "WebcamFailedToStart"},
        {"6 clears", 6, false, false, 0, {}, nullptr},
        {"7 refused while presenting", 7, false, true, 0, {5085, 5077}, "WebcamRefusedToStart3"},
        {"7 refused as attendee", 7, false, false, 0, {5085, 5077}, "WebcamRefusedToStart4"},
        {"5 does nothing", 5, false, false, 9, {}, nullptr},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUIEnvironment::ClientValues v;
        v.m_iUserType = r.bPresenter ? 0x4 : 0x2;
        GUIEnvironment::SetClientValues(v);
        GUIVideo uVideo;
        uVideo.m_bKeepWebCam = r.bKeep;
        uVideo.m_bWebCamFlag = true;
        // No handled code sets state 9, so a row that expects 9 proves the state was left alone.
        uVideo.m_iWebCamState = 9;
        EXPECT_TRUE(uVideo.WebCamStatusCallback(r.iStatus));
        EXPECT_EQ(uVideo.m_iWebCamState, r.iState);
        auto vTaken = TakePosted();
        ASSERT_EQ(vTaken.size(), r.vPosted.size());
        for (size_t i = 0; i < vTaken.size(); ++i)
            EXPECT_EQ(vTaken[i].iId, r.vPosted[i]);
        if (r.sPhrase) {
            // Index 1 is the alert: 5085 is posted first and 5077 after it.
            EXPECT_EQ(vTaken[1].sText.rfind("<HEADER></HEADER><CONTENT>", 0), 0u);
            EXPECT_NE(vTaken[1].sText.find(r.sPhrase), std::string::npos);
            EXPECT_FALSE(uVideo.m_bWebCamFlag);
        }
    }
    GUIEnvironment::ResetForTesting();
}

}  // namespace
