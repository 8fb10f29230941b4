#pragma once

#include <optional>
#include <string>
#include <vector>

class Database;

// What ClientSetting and ChatMessage share: running one statement with bound parameters on
// the connection of a Database and keeping its result. A statement the engine rejects
// closes the connection, is logged (statement text only, never the values) and throws
// std::runtime_error with the engine's message.
class DataObject {
public:
    using Row = std::vector<std::optional<std::string>>;

    explicit DataObject(Database& oDatabase);
    virtual ~DataObject();
    DataObject(const DataObject&) = delete;
    DataObject& operator=(const DataObject&) = delete;

    // Releases the result table and the error text.
    void FreeResult();

protected:
    // Runs sSql with the texts of vParameters bound to its "?" in order and keeps every
    // result row. sFunction and sSource name the caller in the failure record.
    void Execute(const char* sFunction, const char* sSource, const char* sSql,
                 const std::vector<std::string>& vParameters);

    Database* m_pDatabase;
    std::vector<Row> m_vResult;
    std::string m_sErrorText;
};
