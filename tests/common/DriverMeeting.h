#pragma once

// One meeting of live clients, each a meeting driver process, through the fake router's
// meeting room: the room and router, the drivers started in turn, the host's start and the
// attendees' joins as their front ends send them, and every driver's output for a failure's
// message. A test fixture derives from it next to ::testing::Test.

#include <memory>
#include <string>
#include <vector>

#include "common/DriverProcess.h"
#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"

class DriverMeeting {
public:
    DriverMeeting(std::string sProgram, std::string sPassword, int iMeetingId = 4711)
        : m_sProgram(std::move(sProgram)), m_sPassword(std::move(sPassword)), m_iMeetingId(iMeetingId) {}
    ~DriverMeeting() { Close(); }

    // The drivers end (each asked to quit), then the router stops.
    void Close() {
        for (auto& o : m_vDrivers)
            o.reset();
        m_uRouter.Stop();
    }

    // The room and the router that serves it.
    bool Open() {
        FakeMeetingRoom::Settings u = m_uRoomSettings;
        u.iMeetingId = m_iMeetingId;
        u.sPassword = m_sPassword;
        m_oRoom = std::make_unique<FakeMeetingRoom>(u);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        return m_uRouter.Start(uOptions);
    }
    // A driver with its folder under sFolder; nullptr unless it said READY in time.
    DriverProcess* Start(const std::string& sFolder, const char* sRole, const char* sName, int iWaitMs,
                         const std::vector<std::string>& vExtraArguments = {}) {
        m_vDrivers.push_back(std::make_unique<DriverProcess>(m_sProgram, sRole, sName, m_uRouter.Port(), m_iMeetingId, m_sPassword,
                                                             false, sFolder + "/" + sName, "", vExtraArguments));
        return m_vDrivers.back()->WaitForPrefix("READY", iWaitMs) ? m_vDrivers.back().get() : nullptr;
    }
    // The front end's "host a meeting" and "join the meeting"; true once the client is in.
    static bool HostMeeting(DriverProcess& o, const std::string& sSubject, int iWaitMs) {
        o.Send("<__Message__><__HostMeeting__><__Subject__>" + sSubject + "</__Subject__></__HostMeeting__></__Message__>");
        return o.WaitForPrefix("EXEC 47 0", iWaitMs);
    }
    bool JoinMeeting(DriverProcess& o, const std::string& sName, int iWaitMs) const {
        o.Send("<__Message__><__JoinMeeting__><__MeetingId__>" + std::to_string(m_iMeetingId) + "</__MeetingId__><__Password__>" +
               m_sPassword + "</__Password__><__Name__>" + sName + "</__Name__></__JoinMeeting__></__Message__>");
        return o.WaitForPrefix("EXEC 48 0", iWaitMs);
    }
    std::string Dumps() {
        std::string s;
        for (auto& o : m_vDrivers)
            if (o)
                s += o->Dump();
        return s;
    }

    // The uid the room knows a member by, empty for an unknown user id.
    std::string UidOf(int iUserId) {
        for (const auto& m : m_oRoom->Members())
            if (m.iUserId == iUserId)
                return m.sUserUid;
        return "";
    }

    // The room's settings beyond the meeting id and password, for a test to fill before Open.
    FakeMeetingRoom::Settings m_uRoomSettings;
    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    std::vector<std::unique_ptr<DriverProcess>> m_vDrivers;

private:
    std::string m_sProgram, m_sPassword;
    int m_iMeetingId;
};
