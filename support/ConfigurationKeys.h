#pragma once

#include <string>
#include <utility>
#include <vector>

// The vocabulary of "Cache.xml": every key the configuration cache writes and its default.
// Each key stands in the file as "<__" key "__>" value "</__" key "__>".
class ConfigurationKeys {
public:
    // The values of the defaults that depend on this machine and this client.
    struct Context {
        std::string m_sLocalUser;       // the user's login name (empty for the system account)
        std::string m_sDesktopFolder;   // the user's desktop folder (empty for the system account)
        std::string m_sClientName;      // the identity's client name (empty: "Orlanmere")
    };
    using KeyList = std::vector<std::pair<std::string, std::string>>;

    // The maker's name and web address, defaults of the publisher, OEM and about keys.
    static constexpr const char* MAKER_COMPANY_NAME = "Glimmerdock";
    static constexpr const char* MAKER_WEB_ADDRESS = "https://glimmerdock.example";

    // A new file: 154 lines.
    static KeyList ListA(const Context& uContext);
    // An existing file that has no cache element: 155 lines.
    static KeyList ListC(const Context& uContext);
    // The keys checked in an existing file, in the order missing ones are appended (153).
    static KeyList ListB(const Context& uContext);

    // A key that ends in an underscore ends its markers with that one underscore
    // ("<__MAX_FAILED_DETECTED_AUDIO_FRAME_RATIO_>").
    static std::string OpenTag(const std::string& sKey) { return "<__" + sKey + Tail(sKey); }
    static std::string CloseTag(const std::string& sKey) { return "</__" + sKey + Tail(sKey); }
    static const char* Tail(const std::string& sKey) {
        return !sKey.empty() && sKey.back() == '_' ? ">" : "__>";
    }
    static std::string Line(const std::string& sKey, const std::string& sValue) {
        return OpenTag(sKey) + sValue + CloseTag(sKey);
    }
};
