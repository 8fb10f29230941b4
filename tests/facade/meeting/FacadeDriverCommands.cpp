// The meeting driver's facade commands: the driver built with this file takes, besides GUI
// command texts, lines that call the facade's meeting operations the way a front end does,
// and reports what its client parsed of annotation commands.
//
// Lines: "FCHAT <target> <text>", "FREMOTE <Y|N> <computer> <password> <supporter uid>",
// "FSTATUS" (answers "STATUS <0|1>"), "FMEETINGSTATUS <paused 0|1> <minimised 0|1>",
// "FWINDOW <minimised 0|1> <lost 0|1>", "FSTOPANNOTATION",
// "FANNOTATE <receiver> <command> <sequence> <pen type> <x1> <y1> <points>".
// Output: "ANNOT <from> <command> <sequence> <pen type> <x1> <y1> <user> <colour> <data>".

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <iostream>
#include <sstream>
#include <string>

#include "client/handlers/AnnotationHandOff.h"
#include "client/AnnotationCommand.h"
#include "client/ClientTiming.h"
#include "facade/interface/ClientInterface.h"
#include "facade/GUIMeeting.h"
#include "client/meeting/MeetingDriverExtension.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"

// The facade's meeting status once the client's threads run: the driver starts the client
// itself, so it reports through the same routine NotifyMeetingStatus uses.
class ClientInterfaceTestAccess {
public:
    static void ReportMeetingStatus(bool bPaused, bool bMinimized) { ClientInterface::ReportMeetingStatus(bPaused, bMinimized); }
};

namespace {

void PrintAnnotation(int iUserId, int iCommand, const AnnotationCommand& u) {
    const std::string sData(u.m_sData, strnlen(u.m_sData, size_t(AnnotationCommand::DATA_CAPACITY)));
    MeetingDriverExtension::Out("ANNOT " + std::to_string(iUserId) + " " + std::to_string(iCommand) + " " +
                                std::to_string(u.m_iSequenceId) + " " + std::to_string(u.m_iAnnotationPenType) + " " +
                                std::to_string(u.m_hX1) + " " + std::to_string(u.m_hY1) + " " + std::to_string(u.m_hUserId) +
                                " " + std::to_string(u.m_iAnnotationColor) + " " + sData);
}

void FacadeStart() {
    AnnotationHandOff::m_pWriteBuffer = PrintAnnotation;
    // These tests are about what the clients say, not about how they connect: on a loaded
    // machine under the sanitizers three heartbeats of 200 ms can go unanswered, which sends a
    // client into a reconnection. Heartbeats every 2 s and no firewall watch keep the direct
    // connection (the driver itself gives the first connection a test's whole wait).
    ClientTiming& uTiming = ClientTiming::Get();
    uTiming.m_iTicksPerHeartbeat = 100;
    MyConfigure* o = MyConfigure::GetInstance();
    if (!o || o->WriteConfigure("<__QA_TEST__>", "</__QA_TEST__>", "Y"))
        return;
    // The default file has no such key: it is added in front of the closing tag.
    std::string sPath = o->GetFolder();
    if (!sPath.empty() && sPath.back() != '/')
        sPath.push_back('/');
    sPath += "Cache.xml";
    std::ifstream in(sPath, std::ios::binary);
    std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t iClose = sText.rfind("</__CACHE__>");
    if (iClose == std::string::npos)
        return;
    sText.insert(iClose, "<__QA_TEST__>Y</__QA_TEST__>\n");
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
}

bool FacadeCommand(const std::string& sLine) {
    std::istringstream in(sLine);
    std::string sVerb;
    in >> sVerb;
    if (sVerb == "FCHAT") {
        int iTarget = 0;
        std::string sText;
        in >> iTarget;
        std::getline(in, sText);
        if (!sText.empty() && sText[0] == ' ')
            sText.erase(0, 1);
        char* sError = nullptr;
        if (!ClientInterface::SendChatMessage(iTarget, sText.c_str(), &sError))
            MeetingDriverExtension::Out(std::string("CHATFAILED ") + (sError ? sError : ""));
        delete[] sError;
        return true;
    }
    if (sVerb == "FREMOTE") {
        std::string sAllow, sComputer, sPassword, sUid;
        in >> sAllow >> sComputer >> sPassword >> sUid;
        ClientInterface::AllowChangeToRemoteAccess(sAllow == "Y", sComputer.c_str(), sPassword.c_str(), sUid.c_str());
        return true;
    }
    if (sVerb == "FSTATUS") {
        MeetingDriverExtension::Out(std::string("STATUS ") + (ClientInterface::CheckClientStatus() ? "1" : "0"));
        return true;
    }
    if (sVerb == "FMEETINGSTATUS") {
        int iPaused = 0, iMinimized = 0;
        in >> iPaused >> iMinimized;
        ClientInterfaceTestAccess::ReportMeetingStatus(iPaused != 0, iMinimized != 0);
        return true;
    }
    if (sVerb == "FWINDOW") {
        int iMinimized = 0, iLost = 0;
        in >> iMinimized >> iLost;
        ClientInterface::ChangeSharingWindow(0x4711, nullptr, 0, iMinimized != 0, iLost != 0, 10, 20, 300, 200);
        return true;
    }
    if (sVerb == "FSTOPANNOTATION") {
        ClientInterface::PresenterStopAnnotationViewer();
        return true;
    }
    if (sVerb == "FANNOTATE") {
        int iReceiver = 0, iCommand = 0, iSequence = 0, iPenType = 0, iX1 = 0, iY1 = 0;
        std::string sPoints;
        in >> iReceiver >> iCommand >> iSequence >> iPenType >> iX1 >> iY1 >> sPoints;
        AnnotationCommand u;
        u.m_iSequenceId = iSequence;
        u.m_iAnnotationPenType = iPenType;
        u.m_hX1 = uint16_t(iX1);
        u.m_hY1 = uint16_t(iY1);
        u.m_hWidth = 4;
        u.m_iAnnotationColor = 7;
        u.m_hUserId = uint16_t(ClientBase::m_iUserId.load());
        if (!sPoints.empty() && sPoints.size() < size_t(AnnotationCommand::DATA_CAPACITY)) {
            std::memcpy(u.m_sData, sPoints.c_str(), sPoints.size() + 1);
            u.m_iDataSize = int32_t(sPoints.size() + 1);
        }
        GUIMeeting uMeeting;
        uMeeting.AllowAllViewerToAnnotate(iReceiver, iCommand, u);
        return true;
    }
    return false;
}

class FacadeDriverCommands : public MeetingDriverExtension {
public:
    void BeforeStart() override { FacadeStart(); }
    bool Command(const std::string& sLine) override { return FacadeCommand(sLine); }
};

FacadeDriverCommands g_uFacade;
const bool g_bRegistered = (MeetingDriverExtension::Register(&g_uFacade), true);

}  // namespace
