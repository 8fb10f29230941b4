#pragma once

#include <map>
#include <mutex>
#include <string>

// The one place where the GUI layer reads the configuration cache, the dictionary and the
// client-wide values it reports on.
//
// Configuration keys go to the configuration cache once it exists; before that (and in tests
// that run without one) they live in an in-memory table that starts empty, so every key
// "cannot be read". The client-wide values are those of ClientBase where it keeps them; the
// few it does not keep yet live in the record below. Translations come from the dictionary;
// before one is loaded they fall back to the key itself.
class GUIEnvironment {
public:
    // Configuration keys are given as their bare names ("OUTLOOK_OK" for "<__OUTLOOK_OK__>").
    static bool ReadConfigure(const std::string& sKey, std::string& sValue);
    static void WriteConfigure(const std::string& sKey, const std::string& sValue);
    // The dictionary entry's text for a key (empty when the dictionary lacks it); the key
    // itself while no dictionary is loaded.
    static std::string Translate(const std::string& sKey);

    // Client-wide values the GUI layer reads (written by the client core and the facade).
    struct ClientValues {
        int m_iMeetingId = 0;
        int m_iMeetingType = 0;
        int m_iJoinMeetingType = 0;
        int m_iUserId = 0;
        int m_iUserType = 0;
        std::string m_sUserName;
        std::string m_sClientName;
        std::string m_sClientVersion;
        std::string m_sCurrentMeetingTopic;
        std::string m_sJoinMeetingURL;
        std::string m_sJoinMeetingURLForEmail;
        std::string m_sJoinViewOnlyURL;
        // The program's folder, ending in '/'; empty means PlatformPaths::GetProgramFolder.
        std::string m_sCurrentDirectory;
        std::string m_sRecordingStoragePath;
        std::string m_sAccessCode;
        std::string m_sAttendeeAccessCode;
        std::string m_sConferenceNumber;
        bool m_bIntegrateWithPBX = false;
        std::string m_sPBXAccessCode;
        std::string m_sPBXAttendeeAccessCode;
        std::string m_sPBXConferenceNumber;
        int m_iAudioMode = 0;
        int m_iAudioStatus = 0;
        int m_iSpeakerStatus = 0;
        bool m_bCompanyDisabledVoip = false;
        bool m_bSSLOnly = false;
        bool m_bUseSSLManageWeb = false;
        // The front end answered the choice question in advance (command 7).
        bool m_bPresetChoice = false;
        // Participants shown in the short list (join reply's "ParticipantInShortList").
        int m_iShortListLimit = 15;
        int m_iNumberOfParticipant = 0;
        int m_iNumberOfMonitor = 1;
        bool m_bRunService = false;
        bool m_bAnnotationAllowed = false;
        bool m_bStreaming = false;
    };
    static ClientValues GetClientValues();
    static void SetClientValues(const ClientValues& uValues);
    // The program's folder from the values, ending in '/'.
    static std::string GetProgramFolder();

    // Test support: empty configuration table and the record's default values (written to the
    // client-wide settings too).
    static void ResetForTesting();

private:
    static std::mutex& Lock();
    static std::map<std::string, std::string>& ConfigureTable();
    static ClientValues& Values();
};
