/*
 * Fetches the meeting list page, parses it into records and keeps the outcome, good or bad, for
 * later calls. GetList takes the page from the alternative address when one is set and otherwise
 * from the account server, and GetMeeting searches the copy that GetList hands out. EditMeeting
 * sends a record to the account server, clears the fetched mark so that the next GetList asks
 * again, and may then pass the access codes to the audio server. Pages go through MaskPage before
 * they are logged, because they carry passwords and codes.
 */
#include "facade/presence/ScheduledMeetingService.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "client/web/HLib.h"
#include "client/web/WebRequestInThread.h"
#include "facade/AccountServerAccess.h"
#include "facade/FacadeSettings.h"
#include "facade/presence/ServerText.h"
#include "support/ClientBase.h"
#include "client/ClientState.h"
#include "support/MyLog.h"
#include "support/SecretMask.h"
#include "support/TraceBits.h"
#include "support/Utility.h"
#include "support/XMLUtility.h"

namespace {

// Guards the cache, its failure reason and the fetched mark (FacadeSettings, which
// initialisation clears): they belong together, one lock for all.
std::mutex g_uCacheLock;
std::vector<ScheduledMeeting> g_vCache;
// Kept apart from the text because a failure may have an empty reason, as with an unusable
// alternative address.
bool g_bFailed = false;
std::string g_sFailure;

// MaskPage blanks the values of these elements. A further secret that ParseList learns to read
// needs its name here too, or it is left to the general mask alone.
const char* const kSecretElements[] = {"__MeetingPassword__", "__AccessCode__", "__AttendeeAccessCode__",
                                       "__PBXAttendeeAccessCode__", "__PBXHostAccessCode__"};

// Leaves sValue as it was when the element is missing. ParseList reuses one string for many
// elements, so the result has to be tested first, or the previous element's text would be taken.
bool Child(const std::string& sText, const char* sName, std::string& sValue) {
    XMLUtility::Element uElement;
    if (!XMLUtility::GetElement(sText.c_str(), sName, uElement))
        return false;
    sValue = uElement.second;
    return true;
}

std::string HttpsOnly(const std::string& sURL) {
    return Utility::ReplaceAll(sURL, "http://", "https://");
}

const char* YesNo(bool b) { return b ? "Y" : "N"; }

}  // namespace

std::string ScheduledMeetingService::MeetingIdText(const std::string& sId) {
    if (sId.size() <= 4)
        return sId;
    return sId.substr(0, 4) + "-" + sId.substr(4);
}

std::string ScheduledMeetingService::MaskPage(const std::string& sPage) {
    std::string sOut = sPage;
    for (const char* sName : kSecretElements) {
        const std::string sOpen = std::string("<") + sName + ">", sClose = std::string("</") + sName + ">";
        // The opening tag stays in the text, so the search resumes one character past its start;
        // starting at i again would find the same tag for ever.
        for (size_t i = sOut.find(sOpen); i != std::string::npos; i = sOut.find(sOpen, i + 1)) {
            const size_t iValue = i + sOpen.size();
            size_t iEnd = sOut.find(sClose, iValue);
            // With the closing tag missing, as on a page cut short, everything up to the end is
            // masked.
            if (iEnd == std::string::npos)
                iEnd = sOut.size();
            sOut.replace(iValue, iEnd - iValue, SecretMask::MASK);
        }
    }
    return SecretMask::MaskText(sOut);
}

// Walks the page meeting by meeting, filling a fresh record for each. A missing element leaves the
// constructor's value in place, so a meeting without __IsPublic__ stays "N" and one without
// __IsExternalMeeting__ stays "Y". A page without meetings gives an empty list.
std::vector<ScheduledMeeting> ScheduledMeetingService::ParseList(const std::string& sPage, bool bFromAccountServer) {
    std::vector<ScheduledMeeting> vList;
    const bool bHttps = AccountServerAccess::m_bSSLOnly || AccountServerAccess::m_bUseSSLManageWeb;
    const char* sRest = sPage.c_str();
    int iOffset = 0, iLength = 0;
    while (XMLUtility::FindElement(sRest, "__ScheduledMeeting__", iOffset, iLength)) {
        const std::string sItem(sRest + iOffset, size_t(iLength));
        sRest += iOffset + iLength;
        // The fixed buffers make a record about 40 KB, so it is built on the heap instead of the
        // stack.
        auto pMeeting = std::make_unique<ScheduledMeeting>();
        ScheduledMeeting& u = *pMeeting;
        std::string s;
        if (Child(sItem, "__MeetingId__", s)) {
            // The number comes from the raw text: Number stops at the first non-digit, so
            // "1234-56789" would give 1234.
            u.m_iMeetingId = ServerText::Number(s);
            CopyFixedText(u.m_sMeetingId, MeetingIdText(s));
        }
        const struct {
            const char* sName;
            char* pField;
            size_t iSize;
        } aTexts[] = {
            {"__ScheduledStartTime__", u.m_sScheduledStartTime, sizeof u.m_sScheduledStartTime},
            {"__ScheduledEndTime__", u.m_sScheduledEndTime, sizeof u.m_sScheduledEndTime},
            {"__MeetingTopic__", u.m_sMeetingTopic, sizeof u.m_sMeetingTopic},
            {"__MeetingPassword__", u.m_sMeetingPassword, sizeof u.m_sMeetingPassword},
            {"__IsExternalMeeting__", u.m_sIsExternalMeeting, sizeof u.m_sIsExternalMeeting},
            {"__IsPublic__", u.m_sIsPublic, sizeof u.m_sIsPublic},
            {"__ConferenceNumber__", u.m_sConferenceNumber, sizeof u.m_sConferenceNumber},
            {"__TimeZone__", u.m_sTimeZone, sizeof u.m_sTimeZone},
            {"__PBXCallNumber__", u.m_sPBXCallNumber, sizeof u.m_sPBXCallNumber},
            {"__PBXAttendeeAccessCode__", u.m_sPBXAttendeeAccessCode, sizeof u.m_sPBXAttendeeAccessCode},
            {"__PBXHostAccessCode__", u.m_sPBXHostAccessCode, sizeof u.m_sPBXHostAccessCode},
            {"__PBXPrefix__", u.m_sPBXPrefix, sizeof u.m_sPBXPrefix},
        };
        for (const auto& t : aTexts)
            if (Child(sItem, t.sName, s))
                CopyFixedText(t.pField, t.iSize, s.c_str());
        if (Child(sItem, "__MeetingType__", s))
            u.m_iMeetingType = ServerText::Number(s);
        const struct {
            const char* sName;
            bool* pFlag;
        } aFlags[] = {
            {"__IsRecurring__", &u.m_bIsRecurring},
            {"__RequireAttendeeEmail__", &u.m_bRequireAttendeeEmail},
            {"__UseIntegratedAudio__", &u.m_bUseIntegratedAudio},
            {"__PaidAudioEnabled__", &u.m_bPaidAudioEnabled},
        };
        for (const auto& f : aFlags)
            if (Child(sItem, f.sName, s))
                *f.pFlag = s == "Y";
        // The code is cut to 126 characters and stored first, because DecryptString works on the
        // record's own buffer. A page from the alternative address skips that step and its code is
        // kept as sent.
        if (Child(sItem, "__AccessCode__", s)) {
            CopyFixedText(u.m_sAccessCode, s.substr(0, ScheduledMeeting::MAX_ACCESS_CODE));
            if (bFromAccountServer)
                Utility::DecryptString(u.m_sAccessCode, "", true);
        }
        if (Child(sItem, "__AttendeeAccessCode__", s))
            CopyFixedText(u.m_sAttendeeAccessCode, s.substr(0, ScheduledMeeting::MAX_ACCESS_CODE));
        if (Child(sItem, "__JoinMeetingURL__", s))
            CopyFixedText(u.m_sJoinMeetingURL, bHttps ? HttpsOnly(s) : s);
        if (Child(sItem, "__JoinViewOnlyURL__", s))
            CopyFixedText(u.m_sJoinViewOnlyURL, bHttps ? HttpsOnly(s) : s);
        // Must follow the __JoinMeetingURL__ step: the fallback copies that field, already
        // rewritten to https where bHttps asks for it. Both buffers are 4096 bytes, which the
        // memcpy relies on.
        if (Child(sItem, "__JoinMeetingURLForEmail__", s))
            CopyFixedText(u.m_sJoinMeetingURLForEmail, s);
        else
            std::memcpy(u.m_sJoinMeetingURLForEmail, u.m_sJoinMeetingURL, sizeof u.m_sJoinMeetingURL);
        vList.push_back(u);
        // An empty match at offset 0 would leave sRest where it is, and the loop would find it
        // again without end.
        if (iLength == 0 && iOffset == 0)
            break;
    }
    return vList;
}

// Holds the lock through the web request as well, so a second caller waits and then gets the first
// one's outcome instead of sending its own request. On failure vList is left alone and oError is
// set, possibly to an empty text.
bool ScheduledMeetingService::GetList(std::vector<ScheduledMeeting>& vList, std::optional<std::string>& oError) {
    const char* kFunction = "ClientInterface::GetScheduldedMeetingList";
    std::lock_guard<std::mutex> uGuard(g_uCacheLock);
    if (FacadeSettings::m_bScheduledMeetingListFetched) {
        if (g_bFailed) {
            oError = g_sFailure;
            return false;
        }
        vList = g_vCache;
        return true;
    }
    // Marked before the request: a failure is not asked again until an edit or a new
    // initialisation clears the mark.
    FacadeSettings::m_bScheduledMeetingListFetched = true;
    g_bFailed = false;
    g_sFailure.clear();
    g_vCache.clear();
    auto Fail = [&](const std::string& sReason) {
        g_bFailed = true;
        g_sFailure = sReason;
        oError = sReason;
        return false;
    };

    std::string sPage;
    const std::string sAlternative = ClientBase::m_sQueryScheduledMeetingURL.Get();
    if (!sAlternative.empty()) {
        std::string sHost, sPath;
        int iPort = 80;
        if (!Utility::ParseURL(sAlternative, sHost, iPort, sPath)) {
            LOG_WRITE(kFunction, 3, "Invalid m_sQueryScheduledMeetingURL = n%s",
                      SecretMask::MaskText(sAlternative).c_str());
            return Fail("");
        }
        HLib oRequest;
        // One byte more than the limit given to GetPage, and zeroed by the trailing (), so a page
        // of the full 131072 bytes still ends in a NUL when it is assigned to sPage.
        std::unique_ptr<char[]> pPage(new char[MAX_PAGE + 1]());
        int iPortUsed = iPort;
        if (!oRequest.GetPage(sHost.c_str(), iPort, sPath.c_str(), MAX_PAGE, "</__Status__>", pPage.get(),
                              iPortUsed)) {
            LOG_WRITE(kFunction, 3, "Invalid GetPage() return false; m_sQueryScheduledMeetingURL = n%s",
                      SecretMask::MaskText(sAlternative).c_str());
            return Fail("");
        }
        sPage = pPage.get();
    } else {
        const std::string sPath = std::string(LIST_PATH) + "?client=" + std::to_string(ClientBase::m_iClientType) +
                                  "&AccountServerName=" + Utility::URLEncode(AccountServerAccess::m_sServerName.Get()) +
                                  "&MeetingId=";
        WebServerResult uResult;
        if (!AccountServerAccess::RequestPage(sPath, uResult)) {
            LOG_WRITE(kFunction, 3, "GetScheduldedMeetingList page resturns invalid page\n\n%s",
                      MaskPage(uResult.m_sPage).c_str());
            return Fail(uResult.m_sReason);
        }
        sPage = uResult.m_sPage;
    }
    if (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT)
        LOG_WRITE(kFunction, 0, "uServerResponse.m_sAllReturn = %s", MaskPage(sPage).c_str());
    // An empty alternative address means that the page came from the account server.
    g_vCache = ParseList(sPage, sAlternative.empty());
    vList = g_vCache;
    return true;
}

// Searches the copy that GetList returned, after the lock is released. The first record with the
// id wins. False stands for a failed fetch as well as for an unknown id, since the reason in
// oError is dropped.
bool ScheduledMeetingService::GetMeeting(int iMeetingId, ScheduledMeeting& uMeeting) {
    std::vector<ScheduledMeeting> vList;
    std::optional<std::string> oError;
    if (!GetList(vList, oError))
        return false;
    for (const ScheduledMeeting& u : vList)
        if (u.m_iMeetingId == iMeetingId) {
            uMeeting = u;
            return true;
        }
    return false;
}

// Builds the request from two sources: the meeting's own texts and flags come from the record,
// while time zone and PBX values come from the client's present settings. The record's access
// codes are not in it; they go to the audio server separately, and bUseIntegratedAudio tells
// EditMeeting whether to send them.
std::string ScheduledMeetingService::BuildEditPath(const ScheduledMeeting& u, bool& bUseIntegratedAudio) {
    bUseIntegratedAudio = ClientBase::m_bUseIntegratedAudio;
    std::string sCallNumber = ClientBase::m_uPBXIntegration.m_sPhoneNumber.Get();
    const std::string sHostCode = ClientBase::m_uPBXIntegration.m_sAccessCode.Get();
    // PBX integration needs both a phone number and a host code. With either missing, the call
    // number goes out empty and the audio server is not asked; with integration off, the setting
    // and the number pass unchanged.
    if (ClientBase::m_bPBXIntegration && (sCallNumber.empty() || sHostCode.empty())) {
        bUseIntegratedAudio = false;
        sCallNumber.clear();
    }
    auto E = [](const std::string& s) { return Utility::URLEncode(s); };
    // Every value is encoded: an id or a flag text from a record is no more trusted than a
    // topic.
    std::string sPath = std::string(EDIT_PATH) + "?meeting_id=" + E(u.m_sMeetingId) +
                        "&is_recurring=" + YesNo(u.m_bIsRecurring) + "&meeting_topic=" + E(u.m_sMeetingTopic) +
                        "&password=" + E(u.m_sMeetingPassword) + "&start_time=" + E(u.m_sScheduledStartTime) +
                        "&end_time=" + E(u.m_sScheduledEndTime) + "&meeting_type=" + std::to_string(u.m_iMeetingType) +
                        "&is_external_meeting=" + E(u.m_sIsExternalMeeting) + "&is_public=" + E(u.m_sIsPublic) +
                        "&AccountServerName=" + E(AccountServerAccess::m_sServerName.Get()) +
                        "&require_attendee_email=" + YesNo(u.m_bRequireAttendeeEmail) +
                        "&time_zone=" + E(ClientBase::m_sTimeZone.Get()) + "&pbx_call_number=" + E(sCallNumber) +
                        "&pbx_attendee_access_code=" + E(ClientBase::m_uPBXIntegration.m_sAttendeeAccessCode.Get()) +
                        "&pbx_host_access_code=" + E(sHostCode) +
                        "&pbx_prefix=" + E(AccountServerAccess::m_sPBXPrefix.Get());
    return sPath + "&client=" + std::to_string(ClientBase::m_iClientType);
}

bool ScheduledMeetingService::EditMeeting(const ScheduledMeeting& uMeeting, std::optional<std::string>& oError) {
    bool bUseIntegratedAudio = false;
    const std::string sPath = BuildEditPath(uMeeting, bUseIntegratedAudio);
    WebServerResult uResult;
    // On failure the fetched mark stays untouched, so the cached list remains in use.
    if (!AccountServerAccess::RequestPage(sPath, uResult)) {
        LOG_WRITE("ClientInterface::EditMeeting", 3, "EditMeeting page resturns invalid page\n\n%s",
                  MaskPage(uResult.m_sPage).c_str());
        oError = uResult.m_sReason;
        return false;
    }
    {
        // The block releases the lock before the audio server is asked. Clearing the mark is
        // enough, as GetList empties g_vCache itself on its next fetch.
        std::lock_guard<std::mutex> uGuard(g_uCacheLock);
        FacadeSettings::m_bScheduledMeetingListFetched = false;
    }
    // Reached only after the account server took the edit. The result of the call is ignored, so
    // trouble with the audio server does not fail the edit.
    if (bUseIntegratedAudio) {
        const int64_t lTime = XMLUtility::StringToTime(uMeeting.m_sScheduledStartTime, "YYYY/MM/DD");
        EditAccessCodeFromAudioServer(uMeeting.m_iMeetingId, static_cast<int>(static_cast<uint32_t>(lTime)),
                                      uMeeting.m_bIsRecurring, true, ServerText::Number(uMeeting.m_sAccessCode),
                                      ServerText::Number(uMeeting.m_sAttendeeAccessCode));
    }
    return true;
}

bool ScheduledMeetingService::EditAccessCodeFromAudioServer(int iMeetingId, int iMeetingTime, bool bIsRecurring,
                                                            bool bIsScheduled, int iHostAccessCode,
                                                            int iAttendeeAccessCode) {
    const char* kFunction = "ClientInterface::EditAccessCodeFromAudioServer";
    if (!ClientBase::m_bUseIntegratedAudio)
        return false;
    const int iCompany = ClientBase::m_iCompanyIdAtAudioServer, iEmployee = ClientBase::m_iEmployeeIdAtAudioServer;
    if (iCompany <= 0 || iEmployee <= 0) {
        LOG_WRITE(kFunction, 3, "Client has not synced with the audio server");
        return false;
    }
    // Only the employee uid is encoded, because the other values are numbers or Y and N. The query
    // contains both access codes, so the log line below leaves it out.
    const std::string sQuery =
        "cid_audio=" + std::to_string(iCompany) + "&eid_audio=" + std::to_string(iEmployee) +
        "&euid=" + Utility::URLEncode(ClientState::m_sEmployeeUid.Get()) + "&eid=" + std::to_string(FacadeSettings::m_iEid) +
        "&mid=" + std::to_string(iMeetingId) + "&is_scheduled=" + YesNo(bIsScheduled) +
        "&is_recurring=" + YesNo(bIsRecurring) + "&meeting_time=" + std::to_string(iMeetingTime) +
        "&host_access_code=" + std::to_string(iHostAccessCode) +
        "&attendee_access_code=" + std::to_string(iAttendeeAccessCode);
    WebRequestInThread oRequest;
    oRequest.m_sRequestString = sQuery;
    oRequest.m_sPath = AUDIO_EDIT_PATH;
    oRequest.m_sServerAddress = AccountServerAccess::m_sAudioServerAddress.Get();
    oRequest.m_iServerPort = AccountServerAccess::m_iAudioServerPort;
    LOG_WRITE(kFunction, 3, "Request audio server to edit access code");
    oRequest.Request();
    return false;
}
