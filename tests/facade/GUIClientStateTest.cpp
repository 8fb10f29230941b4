/*
 * Feeds client values and configuration keys into the process-wide GUIEnvironment and checks what
 * a newly made GUIClientState answers from them. Since that environment outlives a single test,
 * each test resets it before the first write and again at its end. Changes to the local
 * ClientValues are handed over with SetClientValues before the next question is asked.
 */
#include <gtest/gtest.h>

#include "facade/GUIClientState.h"
#include "gui/GUIEnvironment.h"

namespace {

// The placeholder gives way to the meeting id only when it is the entire code; with one more
// character behind it, the text comes back as it is. The PBX flag picks which of the two codes is
// used, and the same replacement applies to either.
TEST(GUIClientStateTest, AccessCodesFollowTheTelephoneIntegration) {
    struct Row {
        const char* sName;
        bool bPBX;
        const char* sCode;
        const char* sPBXCode;
        const char* sExpected;
    } aRows[] = {
        {"meeting id placeholder", false, "USE_MEETING_ID_AS_ACCESS_CODE", "", "123456"},
        {"placeholder with a tail stays", false, "USE_MEETING_ID_AS_ACCESS_CODEx", "",
         "USE_MEETING_ID_AS_ACCESS_CODEx"},
        {"plain code", false, "777", "888", "777"},
        {"own telephone system code", true, "777", "888", "888"},
        {"own telephone system placeholder", true, "777", "USE_MEETING_ID_AS_ACCESS_CODE", "123456"},
    };
    for (const Row& r : aRows) {
        SCOPED_TRACE(r.sName);
        GUIEnvironment::ResetForTesting();
        GUIEnvironment::ClientValues v;
        v.m_iMeetingId = 123456;
        v.m_bIntegrateWithPBX = r.bPBX;
        v.m_sAccessCode = r.sCode;
        v.m_sPBXAccessCode = r.sPBXCode;
        GUIEnvironment::SetClientValues(v);
        EXPECT_EQ(GUIClientState().GetAccessCode(), r.sExpected);
    }
    GUIEnvironment::ResetForTesting();
}

// With the integration on, 555 is held back until a PBX access code exists, and 111 does not step
// in for it. With the integration off, 111 is returned although the PBX values are still set.
TEST(GUIClientStateTest, ConferenceNumberWithOwnTelephoneSystemNeedsItsCode) {
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::ClientValues v;
    v.m_bIntegrateWithPBX = true;
    v.m_sPBXConferenceNumber = "555";
    v.m_sConferenceNumber = "111";
    GUIEnvironment::SetClientValues(v);
    EXPECT_EQ(GUIClientState().GetConferenceNumber(), "");
    // Assigned from a temporary: GCC 12 takes a literal assigned here for an overlapping copy.
    v.m_sPBXAccessCode = std::string("9");
    GUIEnvironment::SetClientValues(v);
    EXPECT_EQ(GUIClientState().GetConferenceNumber(), "555");
    v.m_bIntegrateWithPBX = false;
    GUIEnvironment::SetClientValues(v);
    EXPECT_EQ(GUIClientState().GetConferenceNumber(), "111");
    GUIEnvironment::ResetForTesting();
}

// The company flag and DISABLE_VOIP alone are not enough; ENABLE_AUDIO_DEVICE completes the three,
// and taking the company flag away again undoes the result.
TEST(GUIClientStateTest, AudioControlIsDisabledOnlyWhenAllThreeHold) {
    GUIEnvironment::ResetForTesting();
    GUIEnvironment::ClientValues v;
    v.m_bCompanyDisabledVoip = true;
    GUIEnvironment::SetClientValues(v);
    GUIEnvironment::WriteConfigure("DISABLE_VOIP", "Y");
    EXPECT_FALSE(GUIClientState().IsAudioControlDisabled());
    GUIEnvironment::WriteConfigure("ENABLE_AUDIO_DEVICE", "Y");
    EXPECT_TRUE(GUIClientState().IsAudioControlDisabled());
    v.m_bCompanyDisabledVoip = false;
    GUIEnvironment::SetClientValues(v);
    EXPECT_FALSE(GUIClientState().IsAudioControlDisabled());
    GUIEnvironment::ResetForTesting();
}

}  // namespace
