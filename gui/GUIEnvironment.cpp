#include "gui/GUIEnvironment.h"

#include "platform/PlatformPaths.h"

std::mutex& GUIEnvironment::Lock() {
    static std::mutex uLock;
    return uLock;
}

std::map<std::string, std::string>& GUIEnvironment::ConfigureTable() {
    static std::map<std::string, std::string> mTable;
    return mTable;
}

GUIEnvironment::ClientValues& GUIEnvironment::Values() {
    static ClientValues uValues;
    return uValues;
}

bool GUIEnvironment::ReadConfigure(const std::string& sKey, std::string& sValue) {
    std::lock_guard<std::mutex> lock(Lock());
    auto it = ConfigureTable().find(sKey);
    if (it == ConfigureTable().end())
        return false;
    sValue = it->second;
    return true;
}

void GUIEnvironment::WriteConfigure(const std::string& sKey, const std::string& sValue) {
    std::lock_guard<std::mutex> lock(Lock());
    ConfigureTable()[sKey] = sValue;
}

std::string GUIEnvironment::Translate(const std::string& sKey) {
    return sKey;
}

GUIEnvironment::ClientValues GUIEnvironment::GetClientValues() {
    std::lock_guard<std::mutex> lock(Lock());
    return Values();
}

void GUIEnvironment::SetClientValues(const ClientValues& uValues) {
    std::lock_guard<std::mutex> lock(Lock());
    Values() = uValues;
}

std::string GUIEnvironment::GetProgramFolder() {
    std::string sFolder = GetClientValues().m_sCurrentDirectory;
    if (sFolder.empty())
        return PlatformPaths::GetProgramFolder();
    if (sFolder.back() != '/')
        sFolder.push_back('/');
    return sFolder;
}

void GUIEnvironment::ResetForTesting() {
    std::lock_guard<std::mutex> lock(Lock());
    ConfigureTable().clear();
    Values() = ClientValues();
}
