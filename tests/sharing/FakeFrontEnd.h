/*
 * Stands in for the GUI in tests: messages posted through the base class arrive in OnGUIMessage,
 * which copies their text, frees the payload and appends a record under m_uMutex. Waiting methods
 * sleep on m_uCondition until the list or a flag changes, so a test thread can follow the
 * delivering thread. Flush relies on messages arriving in the order they were posted. To hold a
 * delivery, a test calls BlockOn before posting, then WaitBlocked, then Release. The synchronous
 * calls only store their arguments or return answers set beforehand, without the lock, so their
 * fields are to be read after the call has returned.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade/dialogs/VFileTransferDialog.h"
#include "gui/ChatRecord.h"
#include "gui/GUI.h"
#include "gui/GUIMessage.h"
#include "gui/VGUIInterface.h"
#include "media/CameraFrame.h"

// A front end for tests: records every GUI message (texts copied), batch ends and the
// synchronous calls with the thread they ran on, and frees the payloads it receives.
class FakeFrontEnd : public VGUIInterface {
public:
    // The id Flush posts. TakePayload has no case for it, so nothing is freed, and tests must not
    // post it themselves.
    static constexpr int MARKER = 9999;

    // iValue and iData keep the raw numbers as they came. For ids whose payload was freed they are
    // stale addresses: good for a null check, never to be dereferenced.
    struct Message {
        int iId = 0;
        intptr_t iValue = 0;
        intptr_t iData = 0;
        std::string sText;  // the payload text of ids that carry one
        int iBatch = 0;     // batch number the message came in
    };

    void OnGUIMessage(int iId, intptr_t iValue, char* pData) override {
        Message m;
        m.iId = iId;
        m.iValue = iValue;
        m.iData = reinterpret_cast<intptr_t>(pData);
        // Comes before any blocking, so the payload is already copied and freed while the delivery
        // is held.
        TakePayload(m);
        // The wait gives up the mutex, so Messages and BatchEnds still work meanwhile. The message
        // is not yet in the list and WaitForCount does not count it. The inner scope must end
        // before the lock below, as the mutex is not recursive.
        if (m_pBlockOn && iId == m_iBlockId) {
            std::unique_lock<std::mutex> lock(m_uMutex);
            m_bBlocked = true;
            m_uCondition.notify_all();
            m_uCondition.wait(lock, [&] { return m_bReleased; });
        }
        std::lock_guard<std::mutex> lock(m_uMutex);
        // The number of batch ends seen so far: messages before the first end get 0, those between
        // the first and the second get 1.
        m.iBatch = m_iBatchEnds;
        m_vMessages.push_back(m);
        m_uCondition.notify_all();
    }
    void OnGUIMessageBatchEnd() override {
        std::lock_guard<std::mutex> lock(m_uMutex);
        ++m_iBatchEnds;
        m_uCondition.notify_all();
    }
    void OnGUIMessageHandlerExit() override {
        std::lock_guard<std::mutex> lock(m_uMutex);
        ++m_iExits;
    }
    void UpdateDisplayFormat() override {
        m_uUpdateThread = std::this_thread::get_id();
        ++m_iUpdates;
    }
    // Keeps values instead of the pointer, so nothing depends on the frame after the call. The
    // frame needs at least one pixel byte.
    void DrawCameraFrame(const CameraFrame* pFrame) override {
        m_uDrawThread = std::this_thread::get_id();
        m_iDrawnUser = pFrame->m_hUserId;
        m_iDrawnFirstByte = pFrame->m_pPixels[0];
    }
    bool IsChoiceAvailable() override { return m_bChoiceAvailable; }
    int AskChoice(int iKind) override {
        m_iAskedKind = iKind;
        return m_iChoiceAnswer;
    }
    bool ShowMessage(const char* sHeader, const char* sMessage) override {
        m_sShownHeader = sHeader;
        m_sShownMessage = sMessage;
        return m_bShowMessageResult;
    }
    bool NotifyWindowThreadStarting(int iFlag) override {
        m_iWindowThreadFlag = iFlag;
        return true;
    }
    bool ConfirmForceReboot() override { return false; }
    void ForwardCommand68(void* p) override { m_pForwarded68 = p; }
    void RespondPolling(int iUserId, const char* sText) override {
        m_iPollingUser = iUserId;
        m_sPollingText = sText;
    }

    // Posts a marker and waits until it arrives: everything posted before it has arrived.
    std::vector<Message> Flush() {
        PostGUIMessage(MARKER, 0, nullptr);
        std::unique_lock<std::mutex> lock(m_uMutex);
        // The marker has to be the last element when the waiter looks, so nobody else may post
        // until Flush returns.
        bool bArrived = m_uCondition.wait_for(lock, std::chrono::seconds(20), [&] {
            return !m_vMessages.empty() && m_vMessages.back().iId == MARKER;
        });
        // After a timeout the result is empty and the list is left alone; otherwise the marker is
        // dropped and the list cleared. The batch count goes on across flushes.
        std::vector<Message> vSeen;
        if (!bArrived)
            return vSeen;
        vSeen.assign(m_vMessages.begin(), m_vMessages.end() - 1);
        m_vMessages.clear();
        return vSeen;
    }
    // Counts what is in the list now, that is, since the last successful Flush.
    bool WaitForCount(size_t n) {
        std::unique_lock<std::mutex> lock(m_uMutex);
        return m_uCondition.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return m_vMessages.size() >= n; });
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_uMutex);
        return m_vMessages;
    }
    int BatchEnds() {
        std::lock_guard<std::mutex> lock(m_uMutex);
        return m_iBatchEnds;
    }
    // Makes OnGUIMessage of iId wait until Release.
    void BlockOn(int iId) {
        m_iBlockId = iId;
        m_pBlockOn = true;
    }
    bool WaitBlocked() {
        std::unique_lock<std::mutex> lock(m_uMutex);
        return m_uCondition.wait_for(lock, std::chrono::seconds(20), [&] { return m_bBlocked; });
    }
    void Release() {
        // m_bReleased is never set back, so later messages with the blocked id pass straight
        // through; one object can hold a delivery once.
        std::lock_guard<std::mutex> lock(m_uMutex);
        m_bReleased = true;
        m_uCondition.notify_all();
    }

    std::mutex m_uMutex;
    std::condition_variable m_uCondition;
    std::vector<Message> m_vMessages;
    int m_iBatchEnds = 0;
    int m_iExits = 0;
    bool m_pBlockOn = false;
    int m_iBlockId = 0;
    bool m_bBlocked = false;
    bool m_bReleased = false;

    // What the synchronous calls saw and the answers they give. A value of -1 means the call has
    // not come yet.
    std::thread::id m_uUpdateThread;
    std::thread::id m_uDrawThread;
    int m_iUpdates = 0;
    int m_iDrawnUser = -1;
    int m_iDrawnFirstByte = -1;
    bool m_bChoiceAvailable = true;
    int m_iChoiceAnswer = 0;
    int m_iAskedKind = -1;
    bool m_bShowMessageResult = true;
    std::string m_sShownHeader;
    std::string m_sShownMessage;
    int m_iWindowThreadFlag = -1;
    void* m_pForwarded68 = nullptr;
    int m_iPollingUser = -1;
    std::string m_sPollingText;

private:
    // Frees what the library handed over with the message, keeping a copy of its text.
    static void TakePayload(Message& m) {
        // The id alone decides which field holds the payload and what type it is, and the form of
        // delete must match: delete[] for character arrays, delete for objects. Text is copied
        // before the delete, and null is allowed. An id that brings a payload but has no case here
        // would leak it.
        switch (m.iId) {
        case 5077:
        case 5084:
        case 5056:
        case 5132:
        case 5133: {
            char* s = reinterpret_cast<char*>(m.iValue);
            if (s)
                m.sText = s;
            delete[] s;
            break;
        }
        case 5111: {
            auto* p = reinterpret_cast<ChatRecord*>(m.iValue);
            if (p)
                m.sText = p->m_sSenderName + "|" + p->m_sMessage;
            delete p;
            break;
        }
        case 5055:
            delete reinterpret_cast<DirectoryContent*>(m.iValue);
            break;
        case 5101:
        case 5102: {
            // The viewer mirror hands its copies over in the data field.
            char* p = reinterpret_cast<char*>(m.iData);
            // Only 5102 is read as a zero-ended text; the data of 5101 is freed unread.
            if (p && m.iId == 5102)
                m.sText = p;
            delete[] p;
            break;
        }
        case 5053:
        case 5054: {
            auto* p = reinterpret_cast<FileTransferOffer*>(m.iValue);
            if (p)
                m.sText = p->m_sFileName;
            delete p;
            break;
        }
        case 5069:
        case 5070: {
            auto* p = reinterpret_cast<AudioDeviceControl*>(m.iValue);
            if (p)
                m.sText = p->m_sDeviceName + "|" + p->m_sControlValue;
            delete p;
            break;
        }
        default:
            break;
        }
    }
};
