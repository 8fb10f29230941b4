#pragma once

#include <cstdint>
#include <string>

class GUI;

// The facade through which a front end drives the client library. One object per process,
// built by the GUI layer; its constructor initialises every process-wide service of the
// library (crash handler, log, shared meeting state, client object, configuration cache,
// chat history, translator, client-wide settings). The conversion and the recording player
// use only that initialisation: the client object it creates is never started there.
class ClientInterface {
public:
    // The name of the instance lock a live client holds.
    static constexpr const char* CLIENT_INSTANCE_LOCK = "GlimmerdockClientInstance";

    // Runs Initialize. In the live client a dictionary that cannot be loaded raises
    // std::runtime_error("LoadDictionary failed"); the player and converter modes go on.
    ClientInterface();
    ClientInterface(const ClientInterface&) = delete;
    ClientInterface& operator=(const ClientInterface&) = delete;

    // The whole start-up sequence; runs once per process (from the constructor).
    void Initialize();

    // Available physical memory in MiB.
    static long GetAvailableMemory();
    // The client-wide file-transfer block size (8192 until a join reply sets it).
    static int GetFileBlockSize();

    // True when another live client of this user holds the instance lock. A live client takes
    // the lock itself here and keeps it, so "another client" is always another process. Stands
    // in for the search for another client's main window.
    static bool FindOtherClientWindow();

    // The GUI object that owns the facade; set by the GUI layer right after construction.
    GUI* m_oGUI = nullptr;

    // The display-meeting-panel preference; false without a client object and its controller.
    static bool SetDisplayMeetingPanel(bool bShow);

    bool IsDownloadStarted() const { return m_bDownloadStarted; }
    bool AreClientThreadsStarted() const { return m_bClientThreadsStarted; }

    // One remote print page (a PNG image) for a participant: command 126 in slices of the
    // client-wide packet size, the page header on the first slice only. A page of length 0
    // sends nothing. False when there is no client object.
    static bool SendPrintPage(int iToUserId, int iPageNumber, int iTotalPages, int64_t lPageLength, const uint8_t* pPage);

private:
    // The steps of Initialize, in their order.
    static void InitializeLog();
    static void ReadSystemFacts();
    static void ResetSessionValues();
    static void InitializeConfiguration();
    static void InitializeLanguage();
    static void RemoveDownloadFolders();
    static void ReadConfiguredSettings();

    bool m_bReserved = false;
    // Set when the account server reports a client version mismatch; joining is refused.
    bool m_bDownloadStarted = false;
    // Set once the client's threads run; joining is refused.
    bool m_bClientThreadsStarted = false;
};

// The facade, published by the GUI layer after construction.
extern ClientInterface* g_oClientInterface;
