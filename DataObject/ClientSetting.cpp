#include "DataObject/ClientSetting.h"

#include <cstdlib>

ClientSetting::ClientSetting(Database& oDatabase) : DataObject(oDatabase) {}

bool ClientSetting::Load() {
    Execute("ClientSetting::Load", "ClientSetting.cpp",
            "SELECT  client_setting_id, installation_id, client_version FROM client_setting", {});
    if (m_vResult.empty() || m_vResult.front().size() < 3) {
        FreeResult();
        return false;
    }
    const Row& vRow = m_vResult.front();
    if (vRow[0])
        client_setting_id = static_cast<int32_t>(strtol(vRow[0]->c_str(), nullptr, 10));
    if (vRow[1])
        installation_id = static_cast<int32_t>(strtol(vRow[1]->c_str(), nullptr, 10));
    if (vRow[2])
        client_version = *vRow[2];
    FreeResult();
    return true;
}

void ClientSetting::Update() {
    // The id goes in as decimal text, as it always has; the column's type decides how it is
    // kept. Every row is changed: the table holds the one settings row.
    Execute("ClientSetting::Update", "ClientSetting.cpp",
            "UPDATE client_setting SET installation_id = ?, client_version = ?",
            {std::to_string(installation_id), client_version});
    FreeResult();
}
