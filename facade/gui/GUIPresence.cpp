/*
 * Fetches the contact list from the account server once per process and answers later calls from
 * the remembered outcome. The first call requests the page, cuts out the list element, turns each
 * line into a Contact, adds unread counts from the local chat database and stores the result in
 * ProtectedGlobal. The lock is held throughout, so a second thread waits for the request and then
 * takes its outcome instead of sending another.
 */
#include "facade/gui/GUIPresence.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "DataObject/ChatMessage.h"
#include "DataObject/Database.h"
#include "client/web/ClientUtility.h"
#include "facade/AccountServerAccess.h"
#include "facade/presence/PresenceClient.h"
#include "facade/presence/ServerText.h"
#include "support/ClientBase.h"
#include "support/MyLog.h"
#include "support/ProtectedGlobal.h"
#include "support/SecretMask.h"
#include "support/TraceBits.h"
#include "support/XMLUtility.h"

namespace {
// Guards the fetch outcome below (fetched, failed, the reason).
std::mutex g_uFetchLock;
bool g_bFetched = false;
bool g_bFailed = false;
std::string g_sFailure;
}  // namespace

// Clears only the remembered outcome, so the next GetContactList requests the page again; the list
// held in ProtectedGlobal stays.
void GUIPresence::ResetForTesting() {
    std::lock_guard<std::mutex> uGuard(g_uFetchLock);
    g_bFetched = false;
    g_bFailed = false;
    g_sFailure.clear();
}

Contact GUIPresence::ParseContactLine(const std::string& sLine) {
    Contact u;
    PresenceClient::FillContact(sLine, u);
    // The uid is built from fields that FillContact sets, so it has to come second. GetContactList
    // later looks up unread messages by this uid.
    u.m_sContactUid = ClientUtility::MakeContactUid(u.m_iNumberF, u.m_iEmployeeId, int(u.m_uContactId), u.m_iNumberG);
    return u;
}

bool GUIPresence::GetContactList(std::vector<Contact>& vList, std::optional<std::string>* pError) {
    const char* kFunction = "GUIPresence::GetContactList";
    std::lock_guard<std::mutex> uGuard(g_uFetchLock);
    ProtectedGlobal* g = ProtectedGlobal::GetInstance();
    if (g_bFetched) {
        if (g_bFailed) {
            if (pError)
                *pError = g_sFailure;
            return false;
        }
        if (g)
            g->GetContactList(vList);
        return true;
    }
    // Set before the request, so a failure is remembered too: later calls return false with the
    // same reason and send nothing.
    g_bFetched = true;
    const std::string sPath =
        std::string(PresenceClient::CONTACT_LIST_PATH) + "?client=" + std::to_string(ClientBase::m_iClientType);
    WebServerResult uResult;
    if (!AccountServerAccess::RequestPage(sPath, uResult)) {
        LOG_WRITE(kFunction, 2, "GetContactList page resturns invalid page\n\n%s",
                  (ClientBase::m_iTraceLevel & TraceBit::USER_TEXT) ? SecretMask::MaskText(uResult.m_sPage).c_str()
                                                                     : "");
        g_bFailed = true;
        g_sFailure = uResult.m_sReason;
        if (pError)
            *pError = g_sFailure;
        return false;
    }
    int iOffset = 0, iLength = 0;
    if (!XMLUtility::FindElement(uResult.m_sPage.c_str(), "__ContactList__", iOffset, iLength))
        return true;
    const std::string sText = uResult.m_sPage.substr(size_t(iOffset), size_t(iLength));

    // Unread counts come from the local database when it exists; it is never created here.
    const std::string sDatabase = ClientBase::m_sCurrentDirectory.Get() + "/" + DATABASE_NAME;
    std::unique_ptr<Database> pDatabase;
    std::error_code ec;
    // With the error_code overload a failed check throws nothing and returns false, which counts
    // as no database.
    if (std::filesystem::is_regular_file(sDatabase, ec)) {
        try {
            pDatabase = std::make_unique<Database>();
            pDatabase->OpenDatabase(sDatabase.c_str());
        } catch (const std::exception& e) {
            LOG_WRITE(kFunction, 2, "the chat database cannot be opened: %s", e.what());
            pDatabase.reset();
        }
    }
    std::vector<Contact> vContacts;
    for (const std::string& sLine : ServerText::Split(sText, '\n')) {
        // Splitting at '\n' leaves a lone "\r" for a blank line that ended in "\r\n".
        if (sLine.empty() || sLine == "\r")
            continue;
        Contact u = ParseContactLine(sLine);
        if (pDatabase) {
            try {
                ChatMessage oMessages(*pDatabase);
                u.m_iUnreadChatMessages = oMessages.GetNumberOfUnreadMessage(u.m_sContactUid);
            } catch (const std::exception& e) {
                LOG_WRITE(kFunction, 2, "unread chat messages not counted: %s", e.what());
                // One failed count ends counting for the rest: if the third of five contacts
                // throws, contacts three to five are still listed, without a count from the
                // database.
                pDatabase.reset();
            }
        }
        vContacts.push_back(u);
    }
    if (g)
        g->SetContactList(vContacts);
    // Appends, so entries the caller already had in vList stay in front.
    vList.insert(vList.end(), vContacts.begin(), vContacts.end());
    if (pDatabase)
        pDatabase->CloseDatabase();
    return true;
}
