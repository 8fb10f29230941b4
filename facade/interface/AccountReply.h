#pragma once

#include <string>
#include <vector>

struct LoginAccountInfo;

// The account server's tagged reply pages: reading a tag, applying a successful log-in reply
// to the client-wide settings, the configuration cache and the caller's account record, the
// company's telephone-system settings merged with the user's own, the query keys that name
// the client's kind, and the form of a page that may be logged.
class AccountReply {
public:
    // The value between "<__name__>" and "</__name__>"; empty when missing. bPresent tells
    // whether the tag pair was found.
    static std::string Tag(const std::string& sPage, const char* sName, bool* pPresent = nullptr);
    static bool Has(const std::string& sPage, const char* sName);
    // Decimal integer from the leading digits (0 for text that does not begin with a number).
    static int Number(const std::string& sText);

    // Applies a log-in reply in the order its vocabulary gives (the log-in has checked the
    // session id). sFirstName/sLastName override the account's names when not empty.
    static void ApplyLoginReply(const std::string& sPage, const std::string& sSessionId, const std::string& sFirstName,
                                const std::string& sLastName, LoginAccountInfo& uAccount);

    // The reply's branding (client and publisher names, OEM, icons) into the client's identity
    // and the configuration cache; a tag that is missing empties its field.
    static void ApplyBranding(const std::string& sPage);

    // The company's telephone-system settings into ClientBase::m_uPBXIntegration.
    static void ParsePBXIntegration(const std::string& sPage);
    // The user's own telephone settings (AccountSettings) merged over the company's.
    static void MergeMyPBX();
    // The integrated-audio switch and the optional-call-number rule that goes with it.
    static void SetUseIntegratedAudio(bool bOn);

    // "&client=pc" (type 0), "&client=mac" (1), "&client=<type>" (others), then always
    // "&client_type=<type>".
    static std::string ClientKindQuery(int iClientType);
    // The server's build from "<__PCClientVersionAtServer__>": blanks removed, split at ".",
    // the third of exactly three parts. False when the tag is missing or has another shape.
    static bool ServerBuild(const std::string& sPage, int& iBuild);

    // The page as it may be logged: the value of every tag that names a secret (passwords,
    // access codes, session ids, uids, the user's PBX codes) is blanked, and each such value,
    // and each of vMoreSecrets, is blanked wherever else it appears in the page. Values
    // shorter than 3 characters are left (they would blank ordinary digits).
    static std::string ForLog(const std::string& sPage, const std::vector<std::string>& vMoreSecrets = {});
    // True for the names of tags whose values never reach the log.
    static bool IsSecretTag(const std::string& sName);

    // The dictionary's text for the key, or the key itself when there is none.
    static std::string Translated(const std::string& sKey);
    // A new[] copy for the facade's error-message out pointers (the caller delete[]s it).
    static char* NewText(const std::string& sText);
    // Copies a message id into the caller's buffer (at least 64 bytes).
    static void SetMessageId(char* sMessageId, const std::string& sKey);
};
