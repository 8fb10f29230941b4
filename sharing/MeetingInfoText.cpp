/*
 * Turns the client's current meeting state into the five texts of the information page.
 * CurrentInputs copies the values it needs into a plain record, and Build works from that record,
 * so the rules can be run on any set of inputs. GetMeetingInfoText chains the two and hands the
 * results out as separate strings.
 */
#include "sharing/MeetingInfoText.h"

#include "facade/FacadeSettings.h"
#include "gui/GUIEnvironment.h"
#include "support/ClientBase.h"
#include "support/Utility.h"

namespace {
// The account's placeholder for "the meeting id is the access code".
constexpr const char* MEETING_ID_AS_ACCESS_CODE = "USE_MEETING_ID_AS_ACCESS_CODE";
}  // namespace

MeetingInfoText::Inputs MeetingInfoText::CurrentInputs() {
    // Fetched once, so the fields taken from v come from a single call; the host's names and the
    // language are read separately.
    const GUIEnvironment::ClientValues v = GUIEnvironment::GetClientValues();
    Inputs u;
    u.m_sClientName = v.m_sClientName;
    u.m_sHostFirstName = ClientBase::m_sHostFirstName.Get();
    u.m_sHostLastName = ClientBase::m_sHostLastName.Get();
    u.m_bFamilyNameFirst = FacadeSettings::m_bChineseLanguage.load();
    u.m_sMeetingTopic = v.m_sCurrentMeetingTopic;
    u.m_iMeetingId = v.m_iMeetingId;
    u.m_sConferenceNumber = v.m_sConferenceNumber;
    u.m_sAttendeeAccessCode = v.m_sAttendeeAccessCode;
    u.m_bOwnPBX = v.m_bIntegrateWithPBX;
    u.m_sPBXConferenceNumber = v.m_sPBXConferenceNumber;
    u.m_sPBXAccessCode = v.m_sPBXAccessCode;
    u.m_sPBXAttendeeAccessCode = v.m_sPBXAttendeeAccessCode;
    return u;
}

MeetingInfoText::Texts MeetingInfoText::Build(const Inputs& u) {
    Texts t;
    // The own PBX's number is shown only when it has an access code to go with it.
    t.m_sConferenceNumber = u.m_bOwnPBX ? (u.m_sPBXAccessCode.empty() ? std::string() : u.m_sPBXConferenceNumber)
                                        : u.m_sConferenceNumber;
    // The number text may carry further paragraphs (other countries, notes): only the first
    // fits the page.
    const size_t iBlank = t.m_sConferenceNumber.find("\r\n\r\n");
    // "A\r\nB\r\n\r\nC" is cut to "A\r\nB": single line breaks stay, and the page splits the
    // number into lines at them. Without a blank line the text is kept whole.
    if (iBlank != std::string::npos)
        t.m_sConferenceNumber.resize(iBlank);

    t.m_sAccessCode = u.m_bOwnPBX ? u.m_sPBXAttendeeAccessCode : u.m_sAttendeeAccessCode;
    // Compared after the choice above, so the placeholder works for the own PBX's code as well as
    // the ordinary one. Only an exact match is replaced; other codes are shown unchanged.
    if (t.m_sAccessCode == MEETING_ID_AS_ACCESS_CODE)
        t.m_sAccessCode = Utility::FormatMeetingID(int64_t(u.m_iMeetingId));

    t.m_sWelcome = "Welcome to " + u.m_sClientName;
    t.m_sHost = u.m_bFamilyNameFirst ? u.m_sHostLastName + " " + u.m_sHostFirstName
                                     : u.m_sHostFirstName + " " + u.m_sHostLastName;
    // An empty topic is passed on as it is; the page then leaves the subject line out.
    t.m_sSubject = u.m_sMeetingTopic;
    return t;
}

void GetMeetingInfoText(std::string& sWelcome, std::string& sHost, std::string& sSubject,
                        std::string& sConferenceNumber, std::string& sAccessCode) {
    // Build returns its own strings, so they can be moved out; whatever the five arguments held
    // before is replaced.
    MeetingInfoText::Texts t = MeetingInfoText::Build(MeetingInfoText::CurrentInputs());
    sWelcome = std::move(t.m_sWelcome);
    sHost = std::move(t.m_sHost);
    sSubject = std::move(t.m_sSubject);
    sConferenceNumber = std::move(t.m_sConferenceNumber);
    sAccessCode = std::move(t.m_sAccessCode);
}
