#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "client/ClientController.h"
#include "client/ClientHarness.h"
#include "client/ClientState.h"
#include "sharing/AnnotationBuffer.h"
#include "sharing/SharingGUIServices.h"
#include "support/GUICommands.h"
#include "support/LogFixture.h"
#include "support/Participant.h"
#include "support/ProtectedGlobal.h"

// Each test case runs in a process of its own (CTest): the annotation picture one case leaves
// behind never reaches another.

namespace {

// 5161 carries the sequence id in its data slot.
class AnnotationGUI : public RecordingGUI {
public:
    void PostGUIMessage(int iMessageId, intptr_t iValue, char* pData) override {
        const bool bNumber = iMessageId == ClientController_ANNOTATION_SEQUENCE_PhysicalGUI;
        RecordingGUI::PostGUIMessage(iMessageId, bNumber ? intptr_t(pData) : iValue, bNumber ? nullptr : pData);
    }
    int PostedCount(int iMessageId) {
        int n = 0;
        for (const Call& c : Posted())
            n += c.iCommand == iMessageId;
        return n;
    }
};

// The received annotation commands through the real dispatcher, into the picture screen
// sharing installs.
class AnnotationDispatchTest : public ::testing::Test {
protected:
    AnnotationDispatchTest() : m_uLog("annotationdispatch"), m_oController(&m_oQueue) {
        m_uLog.Start();
        SharingGUIServices::Install();
        ProtectedGlobal::Initialize();
        ClientState::m_oInboundQueue = &m_oQueue;
        ClientState::m_bClientExiting = false;
        ClientBase::m_iUserId = 1;
        ClientBase::m_iUserType = USER_TYPE_HOST | USER_TYPE_PRESENTER;
        Participant uMe;
        uMe.m_bIsMe = true;
        uMe.m_iUserId = 1;
        uMe.m_iUserType = ClientBase::m_iUserType;
        uMe.SetUserUid("uid-host");
        ProtectedGlobal::GetInstance()->SetParticipantList({uMe});
    }
    ~AnnotationDispatchTest() override {
        for (TCPPacket* p : TakeItems(m_oQueue))
            delete p;
        ClientState::m_oInboundQueue = nullptr;
    }
    void Dispatch(int iCommand, uint16_t hFrom, uint16_t hTo, const std::string& sExtra, const std::string& sData = "") {
        m_oController.ProcessInboundMeetingPacket(MakeReceivedPacket(iCommand, hFrom, hTo, sExtra, sData));
    }
    void AddParticipant(int iUserId, const char* sUid, int iType) {
        Participant p;
        p.m_iUserId = iUserId;
        p.m_iUserType = iType;
        p.SetUserName(sUid);
        p.SetUserUid(sUid);
        ProtectedGlobal::GetInstance()->AddParticipant(p);
    }

    LogFixture m_uLog;
    OutboundCapture m_uCapture;
    AnnotationGUI m_uGUI;
    TCPPacketQueue m_oQueue;
    ClientController m_oController;
};

}  // namespace

TEST_F(AnnotationDispatchTest, StrokesOfKnownSendersAreAnnouncedAndAcknowledgementsGoToTheFrontEnd) {
    AddParticipant(5, "uid-b", USER_TYPE_ATTENDEE);
    const int i5164 = m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE);
    Dispatch(305, 5, 0, Extra("Command=1\rX1=10\rY1=20"), std::string(16, 'd'));
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1);
    Dispatch(305, 99, 0, Extra("Command=1"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "unknown sender";
    Dispatch(306, 5, 0, Extra("Command=8"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "command 8 is invalid";
    Dispatch(305, 5, 0, Extra("Command=1"), std::string(1025, 'd'));
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1) << "data over 1024 bytes";
    Dispatch(305, 5, 0, Extra("Command=5\rSequenceId=77"), "");
    EXPECT_EQ(m_uGUI.PostedCount(AnnotationBuffer::ANNOTATION_CHANGED_MESSAGE), i5164 + 1);
    ASSERT_EQ(m_uGUI.PostedCount(5161), 1);
    for (const auto& c : m_uGUI.Posted()) {
        if (c.iCommand == 5161) {
            EXPECT_EQ(c.iValue, 77);
        }
    }
}
