#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "facade/invitation/InvitationInfo.h"

class Translator;

// The client-wide values the invitation texts read: the account server's templates, the
// client name, secure links, the own telephone system and the mail program.
struct EmailTextSettings {
    std::string m_sUseSystemEmailTemplate;
    std::string m_sEmailSubject;
    std::string m_sEmailMeetingInfo;
    std::string m_sEmailAudioInfo;
    std::string m_sEmailAdditionalInfo;
    std::string m_sEmailAudioMenu;
    std::string m_sClientName;
    bool m_bSecureLinks = false;
    bool m_bOwnPBX = false;
    bool m_bPBXAccessCodeRequired = false;
    std::string m_sPBXAccessCodeName;  // the dictionary's attendee access-code label when empty
    bool m_bPBXAllowManufacturerNumber = false;
    bool m_bShowOptionalNumbers = true;
    std::string m_sDefaultEmailClient;
    const Translator* m_pTranslator = nullptr;

    // Read from the account settings, the connection values and g_oTranslator.
    static EmailTextSettings FromClient(const std::string& sDefaultEmailClient);
};

// Builds an invitation's subject and body from one InvitationInfo, from the dictionary's texts
// or the account server's templates. The body comes in two forms: plain text with CR LF line
// breaks (for a mail program driven directly) and the form meant for a "mailto:" link, with
// line feeds and tabs; the link form is still unencoded: MailtoLink encodes it once, whole.
// Dictionary texts and templates are never used as formats; placeholders are substituted in
// one pass, so a substituted value is never expanded again.
class EmailInvitationText {
public:
    explicit EmailInvitationText(EmailTextSettings uSettings);

    std::string CreateEmailSubject(const InvitationInfo& uInfo) const;
    // The body; sLink receives the prepared join link.
    std::string CreateEmailMessage(const InvitationInfo& uInfo, bool bPlain, std::string& sLink) const;
    std::string CreateEmailMessageFromTemplate(const InvitationInfo& uInfo, bool bPlain, std::string& sLink) const;

    // True when exactly "Y" selects the dictionary's texts.
    bool UsesSystemTexts() const { return m_uSettings.m_sUseSystemEmailTemplate == "Y"; }

    // "%m/%d/%Y %H:%M:%S" (or without seconds) as the long date, ", " and the time without
    // seconds, as the United States write it ("Tuesday, March 08, 2016, 2:05 PM"); the text
    // unchanged when it cannot be read. The invitations themselves write the date in the
    // translator's locale (ClientUtility::GetLocalDateTimeString).
    static std::string LocalDateTimeString(const std::string& sDateTime);
    // The meeting id without "-" and blanks, through Utility::FormatMeetingID, when the code
    // is "USE_MEETING_ID_AS_ACCESS_CODE"; else the code.
    static std::string AccessCodeValue(const std::string& sCode, const std::string& sMeetingId);
    // Every occurrence of each key replaced in one left-to-right pass.
    static std::string Substitute(const std::string& sText,
                                  const std::initializer_list<std::pair<const char*, std::string>>& vPairs);
    static std::string ReplaceAll(std::string sText, const std::string& sFrom, const std::string& sTo);

    // The link's separators per body form (plain or "mailto:").
    struct Separators;

private:
    std::string Entry(const char* sKey) const;
    std::string PrepareLink(const InvitationInfo& uInfo, bool bUseLinkForEmail) const;
    std::string AudioPart(const InvitationInfo& uInfo, const Separators& s, std::string& sNumbers,
                          std::string& sLastAccessCode) const;
    bool HasAudioPart(const InvitationInfo& uInfo) const;
    std::string AdaptToClientName(std::string sText) const;

    EmailTextSettings m_uSettings;
};
