#pragma once

// A meeting of wire-level members in the fake router's room: the host (the presenter of the
// sharing tests) and attendees, each entered and admitted, for the room's and the wire
// viewer's tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/FakeMeetingRoom.h"
#include "common/FakeMeetingRouter.h"
#include "common/WireMember.h"

class WireMeeting {
public:
    static constexpr int kMeetingId = 4711;
    static constexpr int kWaitMs = 5000;

    // The router stops before the room it calls goes.
    ~WireMeeting() { m_uRouter.Stop(); }

    // The host first, then the attendees in order; false when anyone could not enter.
    bool Open(const std::vector<std::string>& vAttendees, FakeMeetingRoom::Settings uSettings = {}) {
        uSettings.iMeetingId = kMeetingId;
        uSettings.sPassword = "pw";
        m_oRoom = std::make_unique<FakeMeetingRoom>(uSettings);
        FakeMeetingRouter::Options uOptions;
        m_oRoom->Install(uOptions);
        if (!m_uRouter.Start(uOptions))
            return false;
        m_vMembers.push_back(std::make_unique<WireMember>());
        if (!m_vMembers[0]->Connect(m_uRouter.Port()) || !m_vMembers[0]->Enter(kMeetingId, "pw", "Host", true, kWaitMs))
            return false;
        for (const std::string& sName : vAttendees) {
            m_vMembers.push_back(std::make_unique<WireMember>());
            WireMember& o = *m_vMembers.back();
            if (!o.Connect(m_uRouter.Port()) || !o.Enter(kMeetingId, "pw", sName, false, kWaitMs))
                return false;
            W2Packet a;
            a.hCommand = 4;
            a.hFrom = uint16_t(Host().UserId());
            a.sExtra = WireMember::Extra("UserId=" + std::to_string(o.UserId()));
            if (!Host().Send(a) || !Sync(Host()))
                return false;
        }
        return true;
    }

    WireMember& Host() { return *m_vMembers[0]; }
    WireMember& Attendee(size_t i) { return *m_vMembers[i + 1]; }

    // Everything o sent before has been through the room once its heartbeat is answered.
    static bool Sync(WireMember& o) {
        W2Packet u;
        u.hCommand = 14;
        u.hFrom = uint16_t(o.UserId());
        W2Packet a;
        return o.Send(u) && o.ReceiveCommand(a, 44, kWaitMs);
    }
    // Drops the packets of the meeting's own bookkeeping (admissions, lists, heartbeats).
    static void Forget(WireMember& o) {
        o.Pump(0);
        o.Kept().clear();
    }

    FakeMeetingRouter m_uRouter;
    std::unique_ptr<FakeMeetingRoom> m_oRoom;
    std::vector<std::unique_ptr<WireMember>> m_vMembers;
};
