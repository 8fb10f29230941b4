// Local database: 10,000 rounds of ClientSetting::Update followed by ClientSetting::Load,
// through our file layer with the transform on and off, and the same statements over SQLite's
// own "unix" layer. Each update is its own transaction, as in the client. With the default
// synchronous mode every round waits for the disk twice, which on a shared machine drowns
// the layer's cost in noise; the runs with synchronous=OFF show the layer's own cost. The
// configurations are interleaved and the best of several rounds is kept. Run by hand from a
// Release build.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "DataObject/ClientSetting.h"
#include "DataObject/Database.h"
#include "DataObject/PageCodec.h"
#include "platform/PlatformPaths.h"

namespace {
using Clock = std::chrono::steady_clock;

const char* kSchema =
    "CREATE TABLE client_setting (client_setting_id INTEGER PRIMARY KEY, installation_id INTEGER, "
    "client_version TEXT); INSERT INTO client_setting VALUES (1, 0, '');"
    "CREATE TABLE chat_message (chat_message_id INTEGER PRIMARY KEY, chat_peer_contact_uid TEXT);";

// One timed run of kRounds update+load pairs over a connection already holding the schema.
double Run(Database& oDb, int kRounds) {
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        ClientSetting oSetting(oDb);
        oSetting.installation_id = i;
        oSetting.client_version = "5.2." + std::to_string(i);
        oSetting.Update();
        ClientSetting oLoaded(oDb);
        if (!oLoaded.Load() || oLoaded.installation_id != i) {
            std::printf("read back failed at %d\n", i);
            return -1;
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The same statements on a connection over SQLite's own "unix" layer, without our layer.
double RunStock(const std::string& sFile, int kRounds, const char* sSync) {
    sqlite3* pDb = nullptr;
    sqlite3_open_v2(sFile.c_str(), &pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix");
    sqlite3_exec(pDb, sSync, nullptr, nullptr, nullptr);
    sqlite3_exec(pDb, kSchema, nullptr, nullptr, nullptr);
    auto t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        sqlite3_stmt* p = nullptr;
        std::string sId = std::to_string(i), sVersion = "5.2." + std::to_string(i);
        sqlite3_prepare_v2(pDb, "UPDATE client_setting SET installation_id = ?, client_version = ?", -1, &p, nullptr);
        sqlite3_bind_text(p, 1, sId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(p, 2, sVersion.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(p);
        sqlite3_finalize(p);
        sqlite3_prepare_v2(pDb, "SELECT  client_setting_id, installation_id, client_version FROM client_setting", -1, &p,
                           nullptr);
        if (sqlite3_step(p) != SQLITE_ROW || sqlite3_column_int(p, 1) != i) {
            std::printf("stock read back failed at %d\n", i);
            return -1;
        }
        sqlite3_finalize(p);
    }
    double f = std::chrono::duration<double>(Clock::now() - t0).count();
    sqlite3_close(pDb);
    return f;
}
}  // namespace

int main() {
    constexpr int kRounds = 10000;
    std::string sDir = PlatformPaths::GetTempFolder() + "dbbench-" + std::to_string(getpid());
    std::filesystem::create_directories(sDir);
    struct Mode {
        const char* sName;
        const char* sPragma;
        int iRepeats;
    };
    const Mode aModes[] = {{"synchronous=OFF", "PRAGMA synchronous=OFF", 5},
                           {"synchronous=FULL (default)", "PRAGMA synchronous=FULL", 2}};
    std::printf("database: %d update+load rounds per run, best of the repeats\n", kRounds);
    for (const Mode& m : aModes) {
        double fStock = 1e9;
        double aBest[2] = {1e9, 1e9};
        for (int iRepeat = 0; iRepeat < m.iRepeats; ++iRepeat) {
            std::filesystem::remove(sDir + "/stock.db");
            double f = RunStock(sDir + "/stock.db", kRounds, m.sPragma);
            if (f < 0)
                return 1;
            fStock = std::min(fStock, f);
            for (int iCodec = 0; iCodec < 2; ++iCodec) {
                std::string sFile = sDir + (iCodec ? "/coded.db" : "/plain.db");
                std::filesystem::remove(sFile);
                Database oDb;
                oDb.OpenDatabase(sFile.c_str());
                // Transform off: the same layer with the codec detached right after opening.
                if (!iCodec)
                    PageCodec::Attach(oDb.GetHandle(), 0, nullptr, 0);
                sqlite3_exec(oDb.GetHandle(), m.sPragma, nullptr, nullptr, nullptr);
                sqlite3_exec(oDb.GetHandle(), kSchema, nullptr, nullptr, nullptr);
                double fRun = Run(oDb, kRounds);
                if (fRun < 0)
                    return 1;
                aBest[iCodec] = std::min(aBest[iCodec], fRun);
            }
        }
        std::printf("%s:\n", m.sName);
        std::printf("  SQLite over unix:         %.3f s (%.1f us/round)\n", fStock, fStock * 1e6 / kRounds);
        std::printf("  our layer, transform off: %.3f s (%.1f us/round)\n", aBest[0], aBest[0] * 1e6 / kRounds);
        std::printf("  our layer, transform on:  %.3f s (%.1f us/round), %+.1f%% vs off, %+.1f%% vs SQLite over unix\n",
                    aBest[1], aBest[1] * 1e6 / kRounds, (aBest[1] / aBest[0] - 1.0) * 100.0,
                    (aBest[1] / fStock - 1.0) * 100.0);
    }
    std::filesystem::remove_all(sDir);
    return 0;
}
