#include "media/video/VideoSignalThread.h"

#include <functional>
#include <thread>

#include "platform/Event.h"

struct VideoSignalThread::Call {
    std::function<bool()> m_oCall;
    bool m_bResult = false;
    bool m_bExit = false;
    Event m_hDone {true, false};
};

// Normal priority: on Linux the thread only sets channels and captures up; the media work
// runs on the channels' and captures' own threads.
VideoSignalThread::VideoSignalThread() = default;

VideoSignalThread::~VideoSignalThread()
{
    Stop();
}

bool VideoSignalThread::Start()
{
    if (m_bRunningLoop)
        return true;
    m_bExit = false;
    if (!StartThreadAndWait())
        return false;
    m_bRunningLoop = true;
    return true;
}

void VideoSignalThread::Stop()
{
    if (!m_bRunningLoop)
        return;
    // The loop only signals the call; the caller owns it and waits, as Invoke does.
    Call uCall;
    uCall.m_bExit = true;
    m_oQueue.Push(std::unique_ptr<Call, CallerOwned>(&uCall));
    uCall.m_hDone.Wait();
    Join();
    m_bRunningLoop = false;
}

bool VideoSignalThread::Invoke(const std::function<bool()>& oCall)
{
    if (!m_bRunningLoop)
        return false;
    if (GetThreadId() == std::hash<std::thread::id>()(std::this_thread::get_id()))
        return oCall();
    Call uCall;
    uCall.m_oCall = oCall;
    m_oQueue.Push(std::unique_ptr<Call, CallerOwned>(&uCall));
    uCall.m_hDone.Wait();
    return uCall.m_bResult;
}

void VideoSignalThread::Run()
{
    while (!m_bExit) {
        m_oQueue.Wait();
        auto oList = m_oQueue.TakeAll();
        if (!oList)
            continue;
        for (const auto& pCall : *oList) {
            if (pCall->m_bExit)
                m_bExit = true;
            else
                pCall->m_bResult = pCall->m_oCall();
            pCall->m_hDone.Set();
        }
    }
}
