/*
 * Keeps a chat history on disk, appending each message as a scrambled entry and rotating the file
 * once it has grown too large. SaveChatMessage does both under one global mutex, taking its text
 * from GetTimeText and BuildEntry. It works on the paths that SetFilePath derives from the folder
 * and file names, so SetFilePath has to run again after any of those change. Initialize creates
 * the single instance but does not set the paths.
 */
#include "facade/interface/MyChatHistory.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

#include "support/FileDeleter.h"
#include "support/MyLog.h"
#include "support/Scrambler.h"
#include "support/Translator.h"
#include "support/Utility.h"

MyChatHistory* MyChatHistory::m_oMyChatHistorySingleton = nullptr;
// Initialize does not set this pointer. ResetForTesting clears it along with the singleton but
// deletes only through the latter.
MyChatHistory* g_oMyChatHistory = nullptr;
// Serialises rotation and append (see the declaration).
std::mutex g_csChatHistory;

namespace {

// An empty folder gives the bare name, and a folder that ends in a slash gets no second one.
std::string JoinPath(const std::string& sFolder, const std::string& sName) {
    if (sFolder.empty() || sFolder.back() == '/')
        return sFolder + sName;
    return sFolder + "/" + sName;
}

// False covers any failure of stat, not just a missing file, and leaves iSize untouched.
bool FileSize(const std::string& sPath, long long& iSize) {
    struct stat st {};
    if (stat(sPath.c_str(), &st) != 0)
        return false;
    iSize = static_cast<long long>(st.st_size);
    return true;
}

std::string Translate(const char* sKey) {
    return g_oTranslator ? g_oTranslator->Translate(sKey).m_sText : std::string();
}

}  // namespace

bool MyChatHistory::Initialize() {
    if (m_oMyChatHistorySingleton) {
        LOG_WRITE("MyChatHistory::Initialize", 3, "m_oMyChatHistorySingleton exist");
        return false;
    }
    m_oMyChatHistorySingleton = new MyChatHistory();
    return true;
}

MyChatHistory* MyChatHistory::GetInstance() {
    return m_oMyChatHistorySingleton;
}

// Pointers handed out earlier by GetInstance dangle after this.
void MyChatHistory::ResetForTesting() {
    delete m_oMyChatHistorySingleton;
    m_oMyChatHistorySingleton = nullptr;
    g_oMyChatHistory = nullptr;
}

bool MyChatHistory::SetFilePath() {
    m_sFilePath = JoinPath(m_sFolder, m_sFileName);
    m_sBackupFilePath = JoinPath(m_sFolder, m_sBackupFileName);
    return true;
}

bool MyChatHistory::DoInitialize(void*) {
    return SetFilePath();
}

// The file name form has no slash, colon or space, so it can be part of a path: 2024-03-05_140709.
// The other form is for reading and follows the translator's locale when there is one.
std::string MyChatHistory::GetTimeText(bool bForFileName) const {
    const time_t iNow = std::time(nullptr);
    struct tm uLocal {};
    localtime_r(&iNow, &uLocal);
    char sText[64];
    if (bForFileName) {
        // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become 2024 and 03.
        std::snprintf(sText, sizeof(sText), "%d-%02d-%02d_%02d%02d%02d", uLocal.tm_year + 1900,
                      uLocal.tm_mon + 1, uLocal.tm_mday, uLocal.tm_hour, uLocal.tm_min, uLocal.tm_sec);
        return sText;
    }
    std::snprintf(sText, sizeof(sText), "%d/%02d/%02d %02d:%02d:%02d", uLocal.tm_year + 1900,
                  uLocal.tm_mon + 1, uLocal.tm_mday, uLocal.tm_hour, uLocal.tm_min, uLocal.tm_sec);
    DateTimeFormatRequest uRequest;
    int iLocale = 1033;
    std::string sAM = "AM", sPM = "PM";
    bool bBefore = false;
    if (g_oTranslator) {
        iLocale = g_oTranslator->m_lLocaleId;
        sAM = g_oTranslator->m_sAMText;
        sPM = g_oTranslator->m_sPMText;
        bBefore = g_oTranslator->m_bAmPmBeforeTime;
    }
    // When the conversion fails, the plain 24-hour text is used instead.
    if (!Utility::ConvertDateTimeFormat(sText, iLocale, sAM.c_str(), sPM.c_str(), bBefore, uRequest))
        return sText;
    return uRequest.m_sDate + " " + uRequest.m_sTime;
}

// Turns the question and answer markers into translated labels, with a blank line before the
// answer. Without a translator a label shrinks to its colon.
std::string MyChatHistory::BuildEntry(const std::string& sTimeText, const std::string& sHeading,
                                      const std::string& sMessage) {
    std::string m = sMessage;
    m = Utility::ReplaceAll(
        m, "<__Question__>",
        Translate("VORIZ.PSendQuestionAnswerDialog::OnInitDialog.Question") + ":");
    m = Utility::ReplaceAll(m, "</__Question__>", "");
    m = Utility::ReplaceAll(
        m, "<__Answer__>",
        "\n\n" + Translate("VORIZ.PSendQuestionAnswerDialog::OnInitDialog.Answer") + ":");
    m = Utility::ReplaceAll(m, "</__Answer__>", "");
    return sTimeText + " " + sHeading + ":\n" + m;
}

bool MyChatHistory::SaveChatMessage(const char* sHeading, const char* sMessage) {
    std::lock_guard<std::mutex> lock(g_csChatHistory);
    long long iSize = 0;
    // The size is tested before the append, so a file can pass the limit by its last entry and is
    // rotated at the next message. A file of exactly ROTATION_SIZE is still appended to.
    if (FileSize(m_sFilePath, iSize) && iSize > ROTATION_SIZE) {
        long long iBackupSize = 0;
        // rename replaces an existing target, so an old backup has to move aside before the
        // current file takes its name.
        if (FileSize(m_sBackupFilePath, iBackupSize)) {
            // The backup moves to a time-stamped name directly before the file name.
            const std::string sAside = JoinPath(m_sFolder, GetTimeText(true) + m_sFileName);
            std::rename(m_sBackupFilePath.c_str(), sAside.c_str());
        }
        std::rename(m_sFilePath.c_str(), m_sBackupFilePath.c_str());
    }
    // Append mode creates the file when rotation has just moved it away. The handle is declared
    // after the lock and so is released before it.
    FilePtr pFile(std::fopen(m_sFilePath.c_str(), "ab"));
    if (!pFile)
        return true;
    const std::string sEntry =
        BuildEntry(GetTimeText(false), sHeading ? sHeading : "", sMessage ? sMessage : "");
    // The time and heading are scrambled together with the message.
    const std::string sLine = Scrambler::EncryptString(sEntry, m_sHistoryKey, false);
    // Lines end in CR LF, as the history files of the other platforms do.
    std::fputs(sLine.c_str(), pFile.get());
    std::fputs("\r\n", pFile.get());
    return true;
}
