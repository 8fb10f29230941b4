#pragma once

#include <cstdint>
#include <string>

#include "support/ConfigurationKeys.h"

// What a log-in tells its caller about the account (filled by ClientInterface::Login). The
// constructor gives the maker's defaults; everything else starts empty or 0.
struct LoginAccountInfo {
    std::string m_sServerAddress;
    std::string m_sEmail;
    std::string m_sPassword;  // never logged
    std::string m_sFirstName;
    std::string m_sLastName;
    std::string m_sPhone;
    std::string m_sCompanyName;
    std::string m_sCompanyUid;  // never logged
    std::string m_sOnlineHelpURL;
    std::string m_sReportURL;   // carries the session id: never logged
    int m_iTimeZoneCode = 0;
    std::string m_sAboutURL = ConfigurationKeys::MAKER_WEB_ADDRESS;
    int m_iAboutPort = 80;
    std::string m_sPublisher = ConfigurationKeys::MAKER_COMPANY_NAME;
    std::string m_sPasswordAssistanceURL;
    std::string m_sDeployMode;
    std::string m_sDeployedForPartner;
    std::string m_sQueryScheduledMeetingURL;
    std::string m_sDisablePoweredBy = "Y";
    std::string m_sLoginTitle;
    std::string m_sPromotionURL;
    int m_iMeetingPrivilege = 0;
    uint16_t m_hReserved = 0xFFFF;
    std::string m_sPassThrough;
    std::string m_sEmployeeUid;  // never logged
    int m_iAvailableMeetingRoom = 0;
    int m_iAvailableUser = 0;
    std::string m_sAvailableMeetingRoomCaption;
    std::string m_sAvailableUserCaption;
    std::string m_sConferenceNumber;
    std::string m_sAccessCode;          // never logged
    std::string m_sAttendeeAccessCode;  // never logged
    bool m_bSSLOnly = false;
    bool m_bLoginIndividualAccount = false;
    bool m_bHostCanStopMeeting = false;
    bool m_bRequireAttendeeEmail = false;
    bool m_bUseSystemConferenceNumber = false;
    std::string m_sAuthenticatedByOtherServer = "N";
    std::string m_sCompanyDisableVoIP = "N";
    std::string m_sDisableTelephoneSetting = "N";
    std::string m_sCompanyAllowAttendeeToRecord = "Y";
    std::string m_sOutlookOK = "N";
};
