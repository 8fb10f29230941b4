#include "support/SecretMask.h"

#include <cstring>

namespace {
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Normalised(const std::string& sName) {
    std::string s;
    for (char c : sName) {
        if (c == '_' || c == '-')
            continue;
        s.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return s;
}
}  // namespace

const char* SecretMask::Mask(const char* /*sSecret*/) {
    return MASK;
}

bool SecretMask::IsSecretName(const std::string& sName) {
    const std::string s = Normalised(sName);
    if (s.empty())
        return false;
    // The meeting's session key and the conference-call codes travel under short names.
    if (s == "psd" || s == "code" || s == "attendeecode")
        return true;
    static const char* const kParts[] = {"password", "passwd", "accesscode", "secret", "token",
                                         "privatekey", "payloadkey", "sessionkey"};
    // A session id opens the account as well as the password does.
    if (s == "sid" || s == "sessionid")
        return true;
    // The account's uids identify it to the account server's web API; the telephone
    // system's extra codes are dialled like access codes.
    if (s == "employeeuid" || s == "companyuid" || s == "servicecompanyuid" || s == "additionalcode" ||
        s == "pbxadditionalcode" || s == "mypbxadditionalcode")
        return true;
    for (const char* sPart : kParts) {
        if (s.find(sPart) != std::string::npos)
            return true;
    }
    // Telephone PINs go by short names too ("Pin", "m_iPin"); longer names that merely
    // contain them ("PinCount", "Spin") are not secrets.
    if (s == "pin" || s == "mipin")
        return true;
    return s.size() >= 3 && s.compare(s.size() - 3, 3, "key") == 0;
}

std::string SecretMask::MaskURLCredentials(const std::string& sText) {
    std::string sOut;
    size_t iFrom = 0;
    for (size_t iScheme = sText.find("://"); iScheme != std::string::npos; iScheme = sText.find("://", iFrom)) {
        const size_t iStart = iScheme + 3;
        // The authority ends at the first '/', '?', '#' or blank; credentials end at its last '@'.
        size_t iEnd = sText.find_first_of("/?# \t\r\n\"'<>", iStart);
        if (iEnd == std::string::npos)
            iEnd = sText.size();
        const size_t iAt = sText.rfind('@', iEnd == 0 ? 0 : iEnd - 1);
        sOut.append(sText, iFrom, iStart - iFrom);
        if (iAt != std::string::npos && iAt >= iStart && iAt < iEnd) {
            sOut += MASK;
            iFrom = iAt;
        } else {
            iFrom = iStart;
        }
    }
    sOut.append(sText, iFrom, std::string::npos);
    return sOut;
}

std::string SecretMask::MaskText(const std::string& sRawText) {
    const std::string sText =
        sRawText.find("://") == std::string::npos ? sRawText : MaskURLCredentials(sRawText);
    // Cheap exit for the common record that names nothing secret-looking.
    std::string sLower = Normalised(sText);
    if (sLower.find("pass") == std::string::npos && sLower.find("key") == std::string::npos &&
        sLower.find("accesscode") == std::string::npos && sLower.find("secret") == std::string::npos &&
        sLower.find("token") == std::string::npos && sLower.find("sid") == std::string::npos &&
        sLower.find("sessionid") == std::string::npos && sLower.find("psd") == std::string::npos &&
        sLower.find("code") == std::string::npos && sLower.find("pin") == std::string::npos &&
        sLower.find("uid") == std::string::npos)
        return sText;

    std::string sOut;
    sOut.reserve(sText.size());
    const size_t n = sText.size();
    size_t i = 0;
    while (i < n) {
        // Tag form: "<name>" value "</name>".
        if (sText[i] == '<' && i + 1 < n && sText[i + 1] != '/') {
            size_t iClose = sText.find('>', i + 1);
            if (iClose != std::string::npos) {
                std::string sName = sText.substr(i + 1, iClose - i - 1);
                if (!sName.empty() && sName.find_first_of(" <\r\n") == std::string::npos &&
                    IsSecretName(sName)) {
                    std::string sEnd = "</" + sName + ">";
                    size_t iEnd = sText.find(sEnd, iClose + 1);
                    sOut.append(sText, i, iClose + 1 - i);
                    sOut += MASK;
                    i = iEnd == std::string::npos ? n : iEnd;
                    continue;
                }
            }
        }
        // Pair form: a name, optional blanks, '=', optional blanks, a value up to a separator.
        if (IsNameChar(sText[i]) && (i == 0 || !IsNameChar(sText[i - 1]))) {
            size_t iNameEnd = i;
            while (iNameEnd < n && IsNameChar(sText[iNameEnd]))
                ++iNameEnd;
            size_t j = iNameEnd;
            while (j < n && sText[j] == ' ')
                ++j;
            if (j < n && sText[j] == '=' && IsSecretName(sText.substr(i, iNameEnd - i))) {
                ++j;
                while (j < n && sText[j] == ' ')
                    ++j;
                size_t iValueEnd = j;
                while (iValueEnd < n && std::strchr("\r\n&,; ", sText[iValueEnd]) == nullptr)
                    ++iValueEnd;
                sOut.append(sText, i, j - i);
                if (iValueEnd > j)
                    sOut += MASK;
                i = iValueEnd;
                continue;
            }
            sOut.append(sText, i, iNameEnd - i);
            i = iNameEnd;
            continue;
        }
        sOut.push_back(sText[i++]);
    }
    return sOut;
}
