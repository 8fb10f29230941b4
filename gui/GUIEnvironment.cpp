/*
 * Gives the GUI layer one way to reach configuration, translations and client-wide values, whether
 * or not the objects behind them exist yet. Each call looks for the live object first and falls
 * back to local storage, or to the key itself for translations. Client values are exchanged as
 * whole copies: a read lays the ClientBase values over the local record, and a write stores to
 * both. The local table and record share one lock, which is not held while ClientBase is read or
 * written.
 */
#include "gui/GUIEnvironment.h"

#include "platform/PlatformPaths.h"
#include "support/ClientBase.h"
#include "support/MyConfigure.h"
#include "support/Translator.h"

std::mutex& GUIEnvironment::Lock() {
    // Guards ConfigureTable() and Values(), the record kept while there is no configuration.
    static std::mutex uLock;
    return uLock;
}

// Callers must hold Lock() for as long as they use the returned reference. As a local static, the
// table is built on first use and does not depend on the start-up order of other files.
std::map<std::string, std::string>& GUIEnvironment::ConfigureTable() {
    static std::map<std::string, std::string> mTable;
    return mTable;
}

GUIEnvironment::ClientValues& GUIEnvironment::Values() {
    static ClientValues uValues;
    return uValues;
}

// On false, sValue keeps what the caller had in it, so a preset default survives. The tags are
// built from the bare name: "TRACE_LEVEL" is looked up between "<__TRACE_LEVEL__>" and
// "</__TRACE_LEVEL__>".
bool GUIEnvironment::ReadConfigure(const std::string& sKey, std::string& sValue) {
    if (MyConfigure* pConfigure = MyConfigure::GetInstance()) {
        std::string sOpen = "<__" + sKey + "__>";
        std::string sClose = "</__" + sKey + "__>";
        std::string sRead;
        // A missing key reads as empty from the cache: it counts as not readable here.
        if (!pConfigure->ReadConfigure(sOpen.c_str(), sClose.c_str(), sRead) || sRead.empty())
            return false;
        sValue = sRead;
        return true;
    }
    std::lock_guard<std::mutex> lock(Lock());
    auto it = ConfigureTable().find(sKey);
    if (it == ConfigureTable().end())
        return false;
    sValue = it->second;
    return true;
}

// The table is written only while there is no configuration cache, and nothing here copies its
// entries into the cache later.
void GUIEnvironment::WriteConfigure(const std::string& sKey, const std::string& sValue) {
    if (MyConfigure* pConfigure = MyConfigure::GetInstance()) {
        std::string sOpen = "<__" + sKey + "__>";
        std::string sClose = "</__" + sKey + "__>";
        pConfigure->WriteConfigure(sOpen.c_str(), sClose.c_str(), sValue.c_str());
        return;
    }
    std::lock_guard<std::mutex> lock(Lock());
    ConfigureTable()[sKey] = sValue;
}

std::string GUIEnvironment::Translate(const std::string& sKey) {
    if (Translator* pTranslator = g_oTranslator)
        return pTranslator->Translate(sKey).m_sText;
    return sKey;
}

// Fields not assigned below, such as m_sJoinMeetingURL or m_bSSLOnly, come from the local record
// alone.
GUIEnvironment::ClientValues GUIEnvironment::GetClientValues() {
    ClientValues v;
    {
        std::lock_guard<std::mutex> lock(Lock());
        v = Values();
    }
    // What the client-wide settings hold wins over the local record.
    v.m_iMeetingId = ClientBase::m_iMeetingId;
    v.m_iMeetingType = ClientBase::m_iMeetingType;
    v.m_iJoinMeetingType = ClientBase::m_iJoinMeetingType;
    v.m_iUserId = ClientBase::m_iUserId;
    v.m_iUserType = ClientBase::m_iUserType;
    v.m_sUserName = ClientBase::m_sUserName.Get();
    v.m_sClientVersion = ClientBase::m_sClientVersion.Get();
    v.m_sCurrentDirectory = ClientBase::m_sCurrentDirectory.Get();
    v.m_sClientName = g_uIdentity.m_sClientName;
    v.m_sAccessCode = ClientBase::m_sAccessCode.Get();
    v.m_sAttendeeAccessCode = ClientBase::m_sAttendeeAccessCode.Get();
    v.m_sConferenceNumber = ClientBase::m_sConferenceNumber.Get();
    v.m_iAudioMode = ClientBase::m_iAudioMode;
    v.m_iAudioStatus = ClientBase::m_iAudioStatus;
    v.m_iShortListLimit = ClientBase::m_iShortListLimit;
    v.m_iNumberOfParticipant = ClientBase::m_iNumberOfParticipant;
    v.m_iNumberOfMonitor = ClientBase::m_iNumberOfMonitor;
    v.m_bAnnotationAllowed = ClientBase::m_bAnnotationAllowed;
    v.m_bRunService = g_bRunService;
    v.m_bIntegrateWithPBX = ClientBase::m_bPBXIntegration;
    return v;
}

// This replaces every field, so to change one value, start from GetClientValues, edit the copy and
// pass it back. A fresh ClientValues would reset the rest to defaults.
void GUIEnvironment::SetClientValues(const ClientValues& v) {
    {
        std::lock_guard<std::mutex> lock(Lock());
        Values() = v;
    }
    ClientBase::m_iMeetingId = v.m_iMeetingId;
    ClientBase::m_iMeetingType = v.m_iMeetingType;
    ClientBase::m_iJoinMeetingType = v.m_iJoinMeetingType;
    ClientBase::m_iUserId = v.m_iUserId;
    ClientBase::m_iUserType = v.m_iUserType;
    ClientBase::m_sUserName.Set(v.m_sUserName);
    ClientBase::m_sClientVersion.Set(v.m_sClientVersion);
    ClientBase::m_sCurrentDirectory.Set(v.m_sCurrentDirectory);
    CopyFixedText(g_uIdentity.m_sClientName, v.m_sClientName);
    ClientBase::m_sAccessCode.Set(v.m_sAccessCode);
    ClientBase::m_sAttendeeAccessCode.Set(v.m_sAttendeeAccessCode);
    ClientBase::m_sConferenceNumber.Set(v.m_sConferenceNumber);
    ClientBase::m_iAudioMode = v.m_iAudioMode;
    ClientBase::m_iAudioStatus = v.m_iAudioStatus;
    ClientBase::m_iShortListLimit = v.m_iShortListLimit;
    ClientBase::m_iNumberOfParticipant = v.m_iNumberOfParticipant;
    ClientBase::m_iNumberOfMonitor = v.m_iNumberOfMonitor;
    ClientBase::m_bAnnotationAllowed = v.m_bAnnotationAllowed;
    g_bRunService = v.m_bRunService;
    ClientBase::m_bPBXIntegration = v.m_bIntegrateWithPBX;
}

// The result can be joined to a file name directly: "/opt/app" is returned as "/opt/app/".
std::string GUIEnvironment::GetProgramFolder() {
    std::string sFolder = GetClientValues().m_sCurrentDirectory;
    if (sFolder.empty())
        return PlatformPaths::GetProgramFolder();
    if (sFolder.back() != '/')
        sFolder.push_back('/');
    return sFolder;
}

// The inner block must end before SetClientValues runs, because that takes the same lock and a
// std::mutex cannot be locked twice by one thread.
void GUIEnvironment::ResetForTesting() {
    {
        std::lock_guard<std::mutex> lock(Lock());
        ConfigureTable().clear();
    }
    SetClientValues(ClientValues());
}
