/*
 * Turns a bare key name into its opening and closing tag and hands both to the shared MyConfigure
 * instance. Reading and writing fail alike on a null name or a missing instance.
 */
#include "client/ClientSettings.h"

#include "support/MyConfigure.h"

namespace {

void Tags(const char* sName, std::string& sOpen, std::string& sClose) {
    sOpen = std::string("<__") + sName + "__>";
    sClose = std::string("</__") + sName + "__>";
}

}  // namespace

bool ClientSettings::Read(const char* sName, std::string& sValue) {
    // Cleared before the checks, so an early false never leaves the caller's old text in place.
    sValue.clear();
    MyConfigure* oConfigure = MyConfigure::GetInstance();
    if (!oConfigure || !sName)
        return false;
    std::string sOpen, sClose;
    Tags(sName, sOpen, sClose);
    return oConfigure->ReadConfigure(sOpen.c_str(), sClose.c_str(), sValue);
}

bool ClientSettings::IsYes(const char* sName) {
    std::string sValue;
    // The comparison is exact: a lower-case "y" counts as no.
    return Read(sName, sValue) && sValue == "Y";
}

bool ClientSettings::Write(const char* sName, const std::string& sValue) {
    MyConfigure* oConfigure = MyConfigure::GetInstance();
    if (!oConfigure || !sName)
        return false;
    std::string sOpen, sClose;
    Tags(sName, sOpen, sClose);
    return oConfigure->WriteConfigure(sOpen.c_str(), sClose.c_str(), sValue.c_str());
}
