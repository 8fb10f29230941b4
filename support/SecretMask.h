#pragma once

#include <string>

// Keeps passwords, keys and access codes out of the log. Callers that would print such a
// value print Mask(value) instead; the logger also runs every message through MaskText, so a
// tagged or key=value secret that slips into a message is hidden all the same.
class SecretMask {
public:
    // The placeholder written in place of a secret value (it says nothing of its length).
    static constexpr const char* MASK = "***";

    static const char* Mask(const char* sSecret);
    // True for names that carry secrets: password, passwd, access code, secret, token, any
    // name ending in "key", the known key names ("PrivateKeyForMeeting"...) and session ids
    // ("sid", "SessionId"). Case and underscores do not matter. The session key "psd" and the
    // call codes "code" and "attendee_code" count as well.
    static bool IsSecretName(const std::string& sName);
    // "scheme://user:password@host" becomes "scheme://***@host" (proxy addresses carry their
    // credentials that way).
    static std::string MaskURLCredentials(const std::string& sText);
    // The text with the values of secret tags ("<__Password__>v</__Password__>",
    // "<Password>v</Password>") and secret "name=value" / "name = value" pairs masked.
    static std::string MaskText(const std::string& sText);
};
