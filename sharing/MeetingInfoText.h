#pragma once

#include <string>

// The texts of the meeting-information page that viewers see while sharing is paused (the
// presenter's picture and the viewer window draw them): welcome line, host, subject, dial-in
// number and access code. The access code is shown there on purpose; it is never logged.
class MeetingInfoText {
public:
    struct Inputs {
        std::string m_sClientName;
        std::string m_sHostFirstName;
        std::string m_sHostLastName;
        bool m_bFamilyNameFirst = false;  // Chinese user interface
        std::string m_sMeetingTopic;
        int m_iMeetingId = 0;
        std::string m_sConferenceNumber;
        std::string m_sAttendeeAccessCode;
        bool m_bOwnPBX = false;
        std::string m_sPBXConferenceNumber;
        std::string m_sPBXAccessCode;
        std::string m_sPBXAttendeeAccessCode;
    };
    struct Texts {
        std::string m_sWelcome;
        std::string m_sHost;
        std::string m_sSubject;
        std::string m_sConferenceNumber;
        std::string m_sAccessCode;
    };

    // The client's current values: the GUI layer's client values, the host's names and the
    // user-interface language.
    static Inputs CurrentInputs();
    static Texts Build(const Inputs& u);
};

// The five texts from the client's current values.
void GetMeetingInfoText(std::string& sWelcome, std::string& sHost, std::string& sSubject,
                        std::string& sConferenceNumber, std::string& sAccessCode);
