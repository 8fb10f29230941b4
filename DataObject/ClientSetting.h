#pragma once

#include <cstdint>
#include <string>

#include "DataObject/DataObject.h"

// The client's settings row of table client_setting (its first row).
class ClientSetting : public DataObject {
public:
    explicit ClientSetting(Database& oDatabase);

    // Reads the first row into the members. False (members untouched) when the table has no
    // row; throws when the engine rejects the statement (see DataObject).
    bool Load();
    // Writes installation_id and client_version into every row of the table.
    void Update();

    int32_t client_setting_id = 0;
    int32_t installation_id = 0;
    // Stored as given: values are bound to the statement, never pasted into it.
    std::string client_version;
};
