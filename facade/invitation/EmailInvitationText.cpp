/*
 * Composes the subject and body of a meeting invitation as unencoded text. A snapshot of client
 * settings chooses between two paths: dictionary texts joined piece by piece, or server templates
 * with placeholders filled in. Both paths prepare the join link and the telephone section with the
 * same helpers, and both finish by putting the client's name into the text. The two sets of
 * separators keep the line breaks of the plain and the link form apart.
 */
#include "facade/invitation/EmailInvitationText.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "client/web/ClientUtility.h"
#include "facade/interface/AccountSettings.h"
#include "gui/GUIConnectionInfo.h"
#include "gui/GUIEnvironment.h"
#include "support/Translator.h"
#include "support/Utility.h"

namespace {
const char* const USE_MEETING_ID = "USE_MEETING_ID_AS_ACCESS_CODE";

// Non-empty lines of one group, "\r" removed.
std::vector<std::string> NumberLines(const std::string& sGroup) {
    std::vector<std::string> v;
    size_t iPos = 0;
    while (iPos <= sGroup.size()) {
        size_t iEnd = sGroup.find('\n', iPos);
        if (iEnd == std::string::npos)
            iEnd = sGroup.size();
        std::string s = EmailInvitationText::ReplaceAll(sGroup.substr(iPos, iEnd - iPos), "\r", "");
        if (!s.empty())
            v.push_back(s);
        iPos = iEnd + 1;
    }
    return v;
}

// The numbers of a group, each after the separator when there is more than one.
std::string JoinNumbers(const std::vector<std::string>& v, const std::string& sSeparator) {
    // One number stays bare, so it can follow its label on the same line. With two or more, each
    // gets the separator in front, the first included, so the list starts on a new line.
    std::string s;
    for (const std::string& sLine : v)
        s += (v.size() > 1 ? sSeparator : std::string()) + sLine;
    return s;
}

// A blank line parts the main numbers from the optional ones. "A", blank line, "B", blank line,
// "C" gives {"A", "B"}: anything after a second blank line is dropped. Without a blank line the
// second group is empty.
std::pair<std::string, std::string> SplitGroups(const std::string& sNumbers) {
    size_t i = sNumbers.find("\r\n\r\n");
    if (i == std::string::npos)
        return {sNumbers, std::string()};
    // 4 is the length of the "\r\n\r\n" just found.
    std::string sRest = sNumbers.substr(i + 4);
    size_t j = sRest.find("\r\n\r\n");
    return {sNumbers.substr(0, i), j == std::string::npos ? sRest : sRest.substr(0, j)};
}
}  // namespace

// SeparatorsFor fills these by position, so the order of the fields must match its two initialiser
// lists.
struct EmailInvitationText::Separators {
    std::string m_sLB, m_sBlank, m_sLabel, m_sAccessCode, m_sIntro, m_sNumber;
};

static const EmailInvitationText::Separators& SeparatorsFor(bool bPlain);

// Copies the values at the moment of the call, so one message is written from one set of settings.
// The translator is the exception: only its pointer is kept, and it must outlive the texts built
// with it.
EmailTextSettings EmailTextSettings::FromClient(const std::string& sDefaultEmailClient) {
    EmailTextSettings u;
    u.m_sUseSystemEmailTemplate = AccountSettings::m_sUseSystemEmailTemplate.Get();
    u.m_sEmailSubject = AccountSettings::m_sEmailSubject.Get();
    u.m_sEmailMeetingInfo = AccountSettings::m_sEmailMeetingInfo.Get();
    u.m_sEmailAudioInfo = AccountSettings::m_sEmailAudioInfo.Get();
    u.m_sEmailAdditionalInfo = AccountSettings::m_sEmailAdditionalInfo.Get();
    u.m_sEmailAudioMenu = AccountSettings::m_sEmailAudioMenu.Get();
    GUIConnectionInfo uConnection;
    u.m_sClientName = uConnection.GetClientName();
    // Either connection setting is enough to make the join links https.
    u.m_bSecureLinks = uConnection.IsSSLOnly() || uConnection.IsUseSSLManageWeb();
    u.m_bOwnPBX = AccountSettings::m_uPBX.m_bServerConfigured;
    u.m_bPBXAccessCodeRequired = AccountSettings::m_uPBX.m_bAccessCodeRequired;
    u.m_sPBXAccessCodeName = AccountSettings::m_uPBX.m_sAccessCodeName.Get();
    u.m_bPBXAllowManufacturerNumber = AccountSettings::m_uPBX.m_bAllowToUseManufacturerNumber;
    u.m_bShowOptionalNumbers = AccountSettings::m_bShowOptionalCallNumber;
    u.m_sDefaultEmailClient = sDefaultEmailClient;
    u.m_pTranslator = g_oTranslator;
    return u;
}

EmailInvitationText::EmailInvitationText(EmailTextSettings uSettings) : m_uSettings(std::move(uSettings)) {}

std::string EmailInvitationText::ReplaceAll(std::string sText, const std::string& sFrom, const std::string& sTo) {
    // find matches an empty text at every position, so without this return the loop would not end
    // properly.
    if (sFrom.empty())
        return sText;
    size_t iPos = 0;
    while ((iPos = sText.find(sFrom, iPos)) != std::string::npos) {
        sText.replace(iPos, sFrom.size(), sTo);
        // Continues behind the inserted text. Replacing "a" with "aa" would otherwise find its own
        // output again and never finish.
        iPos += sTo.size();
    }
    return sText;
}

// Walks the text once, copying a character or a whole value at each position. Values go straight
// to sOut and are not scanned, so a topic containing "{email_subject}" appears as typed. At one
// position the first matching pair wins, so a key that begins with another key has to be listed
// before it.
std::string EmailInvitationText::Substitute(
    const std::string& sText, const std::initializer_list<std::pair<const char*, std::string>>& vPairs) {
    std::string sOut;
    size_t iPos = 0;
    while (iPos < sText.size()) {
        bool bReplaced = false;
        for (const auto& [sKey, sValue] : vPairs) {
            size_t n = std::char_traits<char>::length(sKey);
            // compare stops at the end of the text, so a remainder shorter than the key is simply
            // unequal. The test of n keeps an empty key from matching without moving iPos on.
            if (n > 0 && sText.compare(iPos, n, sKey) == 0) {
                sOut += sValue;
                iPos += n;
                bReplaced = true;
                break;
            }
        }
        if (!bReplaced)
            sOut += sText[iPos++];
    }
    return sOut;
}

// Without a translator every entry is empty, and the messages then consist of the invitation's
// values and separators only.
std::string EmailInvitationText::Entry(const char* sKey) const {
    return m_uSettings.m_pTranslator ? m_uSettings.m_pTranslator->Translate(sKey).m_sText : std::string();
}

std::string EmailInvitationText::AdaptToClientName(std::string sText) const {
    // With the client name "Foo", "Join the online session" becomes "Join the Foo session". The
    // match is exact, including upper and lower case.
    sText = ReplaceAll(std::move(sText), "online session", m_uSettings.m_sClientName + " session");
    return sText;
}

std::string EmailInvitationText::CreateEmailSubject(const InvitationInfo& uInfo) const {
    // The dictionary gives only a prefix and the topic follows after ": ", while a template
    // decides itself where, or whether, the topic appears.
    std::string s = UsesSystemTexts()
                        ? Entry("VORIZ.CInviteAttendee::OnBnClickedEmail1.EmailSubject") + ": " + uInfo.m_sTopic
                        : Substitute(m_uSettings.m_sEmailSubject, {{"{email_subject}", uInfo.m_sTopic}});
    return AdaptToClientName(ReplaceAll(std::move(s), "Glimmerdock", m_uSettings.m_sClientName));
}

std::string EmailInvitationText::PrepareLink(const InvitationInfo& uInfo, bool bUseLinkForEmail) const {
    std::string sLink = bUseLinkForEmail ? uInfo.m_sJoinMeetingURLForEmail : uInfo.m_sJoinMeetingURL;
    std::string sLower = Utility::ToLowerCase(sLink);
    if (sLower.find("http://") == std::string::npos && sLower.find("https://") == std::string::npos)
        sLink = (m_uSettings.m_bSecureLinks ? "https://" : "http://") + sLink;
    // Joined with "&", so the link must already carry a query part.
    if (uInfo.m_bPlst)
        sLink += "&plst=Y";
    if (m_uSettings.m_bSecureLinks)
        sLink = ReplaceAll(std::move(sLink), "http://", "https://");
    return sLink;
}

std::string EmailInvitationText::AccessCodeValue(const std::string& sCode, const std::string& sMeetingId) {
    if (sCode != USE_MEETING_ID)
        return sCode;
    // The separators go first, so FormatMeetingID gets the bare id: "123-456 789" is passed on as
    // "123456789".
    return Utility::FormatMeetingID(ReplaceAll(ReplaceAll(sMeetingId, "-", ""), " ", ""));
}

// Without an own telephone system the section depends on provider numbers alone. With one it is
// dropped only when an access code is required but missing; a code that is not required may be
// empty.
bool EmailInvitationText::HasAudioPart(const InvitationInfo& uInfo) const {
    if (!m_uSettings.m_bOwnPBX)
        return !uInfo.m_sPhoneNumbers.empty();
    return !(m_uSettings.m_bPBXAccessCodeRequired && uInfo.m_sPBXAccessCode.empty());
}

// The audio part with the given separators; sNumbers receives the numbers piece with plain
// separators (for the templates), sLastAccessCode the last access code written.
std::string EmailInvitationText::AudioPart(const InvitationInfo& uInfo, const Separators& s, std::string& sNumbers,
                                           std::string& sLastAccessCode) const {
    // The section is assembled twice in parallel: the returned text with the caller's separators,
    // and sNumbers with the plain ones, because the template path converts its line breaks at the
    // very end.
    const Separators& p = SeparatorsFor(true);
    std::string sDial = Entry("VORIZ.CCalendar::MeetingOutLookCalendarFile.Dial");
    std::string a = Entry("VORIZ.CCalendar::MeetingOutLookCalendarFile.JoinConferenceCall") + s.m_sBlank;
    if (m_uSettings.m_bOwnPBX) {
        a += sDial + s.m_sLabel + uInfo.m_sPBXDialNumber;
        sNumbers += uInfo.m_sPBXDialNumber;
        if (m_uSettings.m_bPBXAccessCodeRequired) {
            std::string sName = m_uSettings.m_sPBXAccessCodeName.empty()
                                    ? Entry("VORIZ.CEditConferenceCall::OnInitDialog.AttendeeAccessCode")
                                    : m_uSettings.m_sPBXAccessCodeName;
            sLastAccessCode = AccessCodeValue(uInfo.m_sPBXAccessCode, uInfo.m_sMeetingId);
            a += s.m_sLB + sName + s.m_sAccessCode + sLastAccessCode;
        }
        a += s.m_sBlank;
    }
    // Provider numbers are the main way in without an own telephone system; beside one they are an
    // alternative and need the account's permission.
    if (!uInfo.m_sPhoneNumbers.empty() && (!m_uSettings.m_bOwnPBX || m_uSettings.m_bPBXAllowManufacturerNumber)) {
        if (m_uSettings.m_bOwnPBX)
            a += Entry("VirtualClient.EmailInvitation::CreateEmailMessage.AlternativeNumber") + s.m_sBlank;
        a += sDial + s.m_sLabel;
        auto [sMain, sOptional] = SplitGroups(uInfo.m_sPhoneNumbers);
        std::vector<std::string> vMain = NumberLines(sMain);
        std::vector<std::string> vOptional = NumberLines(sOptional);
        // A single number continues the "Dial" line, while several start on lines of their own.
        a += JoinNumbers(vMain, s.m_sNumber);
        // A single provider number beside the own PBX's stands on its own line.
        if (!sNumbers.empty() && vMain.size() == 1)
            sNumbers += p.m_sLB;
        sNumbers += JoinNumbers(vMain, p.m_sNumber);
        if (!vMain.empty())
            a += s.m_sLB;
        std::string o = JoinNumbers(vOptional, s.m_sNumber);
        // A list of several numbers gets a second line break, which leaves a blank line before the
        // access code; a single number has the code directly below it.
        if (vMain.size() > 1)
            a += s.m_sLB;
        // Replaces the code of the own telephone system when both sections are written, so a
        // template's {access_code} then shows the provider's code.
        sLastAccessCode = AccessCodeValue(uInfo.m_sAccessCode, uInfo.m_sMeetingId);
        a += Entry("VORIZ.CInviteAttendee_::OnInitDialog.AccessCode") + s.m_sAccessCode + sLastAccessCode + s.m_sLB;
        if ((!o.empty() && m_uSettings.m_bShowOptionalNumbers) || m_uSettings.m_bOwnPBX) {
            std::string sOptionalLabel = Entry("EmailInvitation::CreateEmailMessage.OptionalNumbers");
            a += s.m_sLB + sOptionalLabel + ":" + o + s.m_sLB;
            sNumbers += p.m_sLB + sOptionalLabel + ":" + JoinNumbers(vOptional, p.m_sNumber);
        }
    }
    return a;
}

std::string EmailInvitationText::CreateEmailMessage(const InvitationInfo& uInfo, bool bPlain,
                                                    std::string& sLink) const {
    // The template path is complete in itself, sLink included, so nothing below applies to it.
    if (!UsesSystemTexts())
        return CreateEmailMessageFromTemplate(uInfo, bPlain, sLink);
    const Separators& s = SeparatorsFor(bPlain);
    // These are the four characters backslash, r, backslash, n as they stand in the dictionary
    // text, not a real line break. They are removed so that the breaks come from the separators
    // alone.
    const std::string sLiteralBreak = "\\r\\n";
    std::string b = ReplaceAll(Entry("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText6"), "Glimmerdock",
                               m_uSettings.m_sClientName);
    b = ReplaceAll(std::move(b), sLiteralBreak, "");
    if (uInfo.m_sPhoneNumbers.empty())
        b = ReplaceAll(std::move(b), "1. ", "");
    b += s.m_sIntro;
    if (uInfo.IsScheduled())
        b += ClientUtility::GetLocalDateTimeString(uInfo.m_sStartTime, m_uSettings.m_pTranslator) + uInfo.m_sTimeZone + ".";
    // Meeting type 5 takes the e-mail link even when m_bPlst is set; for other types m_bPlst rules
    // it out. The template path has no such exception for type 5.
    bool bForEmail = (uInfo.m_bUseURLForEmail && !uInfo.m_bPlst) || uInfo.m_iMeetingType == 5;
    sLink = PrepareLink(uInfo, bForEmail);
    // With the e-mail link the body shows neither meeting id nor password; with the ordinary link
    // both follow it.
    if (bForEmail) {
        b += s.m_sLB + sLink + s.m_sLB;
    } else {
        b += s.m_sLB + sLink + s.m_sBlank;
        b += ReplaceAll(Entry("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText2"), sLiteralBreak, "") +
             s.m_sLabel + uInfo.m_sMeetingId + s.m_sLB;
        // Type 2 is tested first, so its fixed text appears even if the invitation holds a
        // password. An empty password is spelled out by a dictionary text rather than left blank.
        std::string sPassword = uInfo.m_iMeetingType == 2 ? Entry("VORIZ.CInviteAttendee::OnBnClickedEmail1.PasswordEncrypted")
                                : !uInfo.m_sPassword.empty() ? uInfo.m_sPassword
                                                             : Entry("VORIZ.CInviteAttendee_::OnInitDialog.NoPassword");
        b += ReplaceAll(Entry("VORIZ.CInviteAttendee::OnBnClickedCopy1.CopyText5"), "\r\n", "") + s.m_sLabel +
             sPassword + s.m_sLB;
    }
    if (HasAudioPart(uInfo)) {
        b += s.m_sLB;
        std::string sNumbers, sCode;
        // Only the returned text is used here; the two extra results serve the template path.
        std::string a = AudioPart(uInfo, s, sNumbers, sCode);
        // The steps are numbered only when there are two of them, which is why "1. " is put in
        // front of the finished meeting part this late.
        if (!a.empty())
            b = "1. " + b + "2. " + a;
    }
    b += s.m_sLB + Entry("EmailInvitation::CreateEmailMessage.TipsWireless") + s.m_sLB +
         Entry("EmailInvitation::CreateEmailMessage.TipsHeadset");
    if (uInfo.m_bIncludePhoneMenu) {
        b += s.m_sBlank;
        // The key commands listed here are left out with an own telephone system.
        if (!m_uSettings.m_bOwnPBX)
            b += Entry("EmailInvitation::CreateEmailMessage.PhoneMenu") + ":" + s.m_sLB +
                 Entry("EmailInvitation::CreateEmailMessage.RaiseHand") + s.m_sLB +
                 Entry("EmailInvitation::CreateEmailMessage.MuteOrUnmute");
    }
    b += s.m_sLB;
    return AdaptToClientName(std::move(b));
}

std::string EmailInvitationText::CreateEmailMessageFromTemplate(const InvitationInfo& uInfo, bool bPlain,
                                                                std::string& sLink) const {
    // Everything is put together with CR LF first, whatever form is wanted, since the templates
    // may bring CR LF breaks of their own.
    const Separators& p = SeparatorsFor(true);
    bool bForEmail = uInfo.m_bUseURLForEmail && !uInfo.m_bPlst;
    sLink = PrepareLink(uInfo, bForEmail);
    std::string sTime;
    if (uInfo.IsScheduled())
        sTime = ClientUtility::GetLocalDateTimeString(uInfo.m_sStartTime, m_uSettings.m_pTranslator) + ", " +
                uInfo.m_sTimeZone + ".";
    // Both stay empty with the e-mail link, so {meeting_id} and {meeting_password} vanish from the
    // template instead of remaining visible as placeholders.
    std::string sId, sPassword;
    if (!bForEmail) {
        sId = uInfo.m_sMeetingId;
        sPassword = uInfo.m_iMeetingType == 2 ? Entry("VORIZ.CInviteAttendee::OnBnClickedEmail1.PasswordEncrypted")
                    : !uInfo.m_sPassword.empty() ? uInfo.m_sPassword
                                                 : Entry("VORIZ.CInviteAttendee_::OnInitDialog.NoPassword");
    }
    std::string sNumbers, sCode;
    // Called for sNumbers and sCode; the returned text is dropped because the audio template
    // supplies the wording.
    if (HasAudioPart(uInfo))
        AudioPart(uInfo, p, sNumbers, sCode);
    std::string m = Substitute(m_uSettings.m_sEmailMeetingInfo, {{"{meeting_time}", sTime},
                                                                 {"{join_meeting_url}", sLink},
                                                                 {"{meeting_id}", sId},
                                                                 {"{meeting_password}", sPassword}});
    std::string a;
    // The audio section needs both a number and a template for it. "1. " is added only when there
    // is meeting text to number.
    if (!sNumbers.empty() && !m_uSettings.m_sEmailAudioInfo.empty()) {
        if (!m.empty())
            m = "1. " + m;
        a = "\r\n\r\n2. " + Substitute(m_uSettings.m_sEmailAudioInfo,
                                       {{"{audio_conference_phone_number}", sNumbers}, {"{access_code}", sCode}});
    }
    std::string c = "\r\n\r\n" + m_uSettings.m_sEmailAdditionalInfo;
    if (uInfo.m_bIncludePhoneMenu)
        c += "\r\n\r\n" + m_uSettings.m_sEmailAudioMenu;
    std::string sBody = m + a + c;
    // One pass over the joined body converts template breaks and inserted ones alike. Lists of
    // numbers therefore keep their six blanks here, where the dictionary path's link form uses a
    // tab.
    if (!bPlain)
        sBody = ReplaceAll(std::move(sBody), "\r\n", "\n");
    return AdaptToClientName(std::move(sBody));
}

std::string EmailInvitationText::LocalDateTimeString(const std::string& sDateTime) {
    // The null translator selects the United States form; the message builders pass the client's
    // translator instead.
    return ClientUtility::GetLocalDateTimeString(sDateTime, nullptr);
}

// Returns references to function-local statics, which are built once and last until the program
// ends, so callers may hold them. For the numbers 111 and 222 the plain form gives "\r\n
// 111\r\n      222" and the link form "\n\t111\n\t222".
static const EmailInvitationText::Separators& SeparatorsFor(bool bPlain) {
    static const EmailInvitationText::Separators uPlain{"\r\n", "\r\n\r\n", ": ", ": ", " ", "\r\n      "};
    static const EmailInvitationText::Separators uLink{"\n", "\n\n", ": ", ": ", " ", "\n\t"};
    return bPlain ? uPlain : uLink;
}
