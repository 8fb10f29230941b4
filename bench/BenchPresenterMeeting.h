#pragma once

// The client state the sharing processors read in a meeting of this presenter and one viewer,
// for benchmarks that run them without a client: connected, presenting at colour level 3
// with 40 ms screen passes and no screen video, and both members listed. Header-only.

#include <vector>

#include "support/ClientBase.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

namespace BenchPresenterMeeting {

inline void SetUp(int iPresenter, int iViewer) {
    ClientBase::m_hConnectionState = 2;
    ClientBase::m_iUserId = iPresenter;
    ClientBase::m_bViewOnlyMode = false;
    ClientBase::m_iMeetingType = 0;
    ClientBase::m_iColorLevel = 3;
    ClientBase::m_iScreenUpdateInterval = 40;
    ClientBase::m_bEnableDesktopStreaming = false;
    ProtectedGlobal::Initialize();
    std::vector<Participant> vPeople;
    for (int i : {iPresenter, iViewer}) {
        Participant u;
        u.m_iUserId = i;
        u.m_iUserType = i == iPresenter ? USER_TYPE_PRESENTER : USER_TYPE_VIEWER;
        vPeople.push_back(u);
    }
    ProtectedGlobal::GetInstance()->SetParticipantList(vPeople);
}

}  // namespace BenchPresenterMeeting
