#include "support/MyThread.h"

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/ThreadPriority.h"
#include "support/MyLog.h"
#include "support/Utility.h"

MyThread::MyThread() : m_hStartedEvent(false, false), m_hFinishedEvent(false, false) {}

MyThread::~MyThread() {
    // The owner stops the thread first; a thread still attached here is let go rather than
    // taking the whole process down.
    if (m_hThread.joinable()) {
        if (m_hThread.get_id() == std::this_thread::get_id() || m_bRunning.load())
            m_hThread.detach();
        else
            m_hThread.join();
    }
}

bool MyThread::StartThread() {
    // An object may be started again once a run has ended (the socket manager runs one
    // object in two modes); the ended thread is collected first.
    if (m_hThread.joinable()) {
        if (m_hThread.get_id() == std::this_thread::get_id() || m_bRunning.load())
            m_hThread.detach();
        else
            m_hThread.join();
    }
    m_bRunning = true;
    try {
        m_hThread = std::thread(&MyThread::ThreadFunc, this);
    } catch (const std::system_error& e) {
        m_bRunning = false;
        LOG_WRITE("MyThread::StartThread", 3, "thread creation failed, error: %s", e.what());
        return false;
    }
    m_dwThreadId = std::hash<std::thread::id>{}(m_hThread.get_id());
    m_bStarted = true;
    return true;
}

bool MyThread::StartThreadAndWait() {
    if (!StartThread())
        return false;
    m_hStartedEvent.Wait();
    return true;
}

bool MyThread::WaitForFinished(int64_t iTimeoutMs) {
    if (!m_bStarted.load())
        return true;
    if (!m_bRunning.load() && !m_hThread.joinable())
        return true;
    return m_hFinishedEvent.Wait(iTimeoutMs) || !m_bRunning.load();
}

void MyThread::Join() {
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id())
        m_hThread.join();
}

void MyThread::ThreadFunc(MyThread* pThread) {
    if (pThread->m_bTimeCritical) {
        std::string sError;
        if (!ThreadPriority::RaiseCurrentThread(sError)) {
            int iError = errno;
            LOG_WRITE("MyThread::ThreadFunc()", 0,
                      "SetThreadPriority() failed, error code: %d, error: %s", iError,
                      Utility::GetErrorText(iError));
        }
    }
    pThread->m_hStartedEvent.Set();
    pThread->Run();
    pThread->m_bRunning = false;
    pThread->m_hFinishedEvent.Set();
}
