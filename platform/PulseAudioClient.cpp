/*
 * Turns the asynchronous PulseAudio client API into blocking calls with a time limit. Connect
 * makes the loop, the context and the loop thread; a request then takes the loop lock, starts an
 * operation whose callback fills variables of the waiting caller, and sleeps in WaitOperation
 * until the operation ends. WaitLocked does the sleeping for connecting and for requests, and
 * releases the lock meanwhile so that the loop thread can deliver answers. Events travel the other
 * way: after Subscribe, the loop thread calls OnServerEvent, which informs the stored handler.
 * Disconnect undoes Connect, also when that stopped halfway.
 */
#include "platform/PulseAudioClient.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <pulse/pulseaudio.h>

namespace {

// Guards s_sServer, which all clients share. Connect works on a copy, so a new value takes effect
// at the next Connect.
std::mutex s_uServerLock;
std::string s_sServer;

// Wakes a bounded wait: the main loop is signalled when the time event fires.
void WakeCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* pUser)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(pUser), 0);
}

// Callers start their variable at 0, so a request that ends without this callback counts as
// failed.
void SuccessCallback(pa_context*, int iSuccess, void* pUser) { *static_cast<int*>(pUser) = iSuccess; }

// Lives on the stack of ListDevices and is used by the loop thread while that call waits.
// m_pDevices points to the caller's list and does not own it.
struct ListState {
    bool m_bSource = false;
    bool m_bWithMonitors = false;
    std::vector<PulseAudioClient::Device>* m_pDevices = nullptr;
};

// Called once per sink and a last time without one, when iEnd is positive at the end of the list
// or negative after an error such as an unknown name. The strings belong to the library and are
// valid during the callback only, so they are copied.
void SinkInfoCallback(pa_context*, const pa_sink_info* pInfo, int iEnd, void* pUser)
{
    if (iEnd != 0 || pInfo == nullptr)
        return;
    auto* pState = static_cast<ListState*>(pUser);
    PulseAudioClient::Device uDevice;
    uDevice.m_sName = pInfo->description != nullptr ? pInfo->description : "";
    uDevice.m_sUid = pInfo->name != nullptr ? pInfo->name : "";
    uDevice.m_sMonitorSource = pInfo->monitor_source_name != nullptr ? pInfo->monitor_source_name : "";
    uDevice.m_uIndex = pInfo->index;
    uDevice.m_iChannels = pInfo->sample_spec.channels;
    uDevice.m_iRate = int(pInfo->sample_spec.rate);
    pState->m_pDevices->push_back(uDevice);
}

void SourceInfoCallback(pa_context*, const pa_source_info* pInfo, int iEnd, void* pUser)
{
    if (iEnd != 0 || pInfo == nullptr)
        return;
    auto* pState = static_cast<ListState*>(pUser);
    const bool bMonitor = pInfo->monitor_of_sink != PA_INVALID_INDEX;
    if (bMonitor && !pState->m_bWithMonitors)
        return;
    PulseAudioClient::Device uDevice;
    uDevice.m_sName = pInfo->description != nullptr ? pInfo->description : "";
    uDevice.m_sUid = pInfo->name != nullptr ? pInfo->name : "";
    // The "?" keeps m_sMonitorOf from being empty, which would mark this monitor as a microphone.
    if (bMonitor)
        uDevice.m_sMonitorOf = pInfo->monitor_of_sink_name != nullptr ? pInfo->monitor_of_sink_name : "?";
    uDevice.m_uIndex = pInfo->index;
    uDevice.m_iChannels = pInfo->sample_spec.channels;
    uDevice.m_iRate = int(pInfo->sample_spec.rate);
    pState->m_pDevices->push_back(uDevice);
}

// m_bFound tells a device that was reported from a lookup that ended without an entry, where the
// volume and mute would still hold their initial values.
struct VolumeState {
    bool m_bFound = false;
    pa_cvolume m_uVolume {};
    int m_iMuted = 0;
};

void SinkVolumeCallback(pa_context*, const pa_sink_info* pInfo, int iEnd, void* pUser)
{
    if (iEnd != 0 || pInfo == nullptr)
        return;
    auto* pState = static_cast<VolumeState*>(pUser);
    pState->m_bFound = true;
    pState->m_uVolume = pInfo->volume;
    pState->m_iMuted = pInfo->mute;
}

void SourceVolumeCallback(pa_context*, const pa_source_info* pInfo, int iEnd, void* pUser)
{
    if (iEnd != 0 || pInfo == nullptr)
        return;
    auto* pState = static_cast<VolumeState*>(pUser);
    pState->m_bFound = true;
    pState->m_uVolume = pInfo->volume;
    pState->m_iMuted = pInfo->mute;
}

struct DefaultsState {
    bool m_bDone = false;
    std::string m_sSink;
    std::string m_sSource;
};

// Without server information m_bDone stays false. GetDefaults can thus tell a failed query from a
// server that has no default devices, whose names come out empty.
void ServerInfoCallback(pa_context*, const pa_server_info* pInfo, void* pUser)
{
    auto* pState = static_cast<DefaultsState*>(pUser);
    if (pInfo == nullptr)
        return;
    pState->m_bDone = true;
    pState->m_sSink = pInfo->default_sink_name != nullptr ? pInfo->default_sink_name : "";
    pState->m_sSource = pInfo->default_source_name != nullptr ? pInfo->default_source_name : "";
}

// RAII lock of the main loop.
class LoopLock {
public:
    // A thread that goes on to wait must hold this lock once only: the wait releases a single
    // level, and with a second one still held the loop thread could not run to deliver the answer.
    explicit LoopLock(pa_threaded_mainloop* pLoop) : m_pLoop(pLoop) { pa_threaded_mainloop_lock(m_pLoop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_pLoop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_pLoop;
};

}  // namespace

void PulseAudioClient::SetServer(const std::string& sServer)
{
    std::lock_guard<std::mutex> oGuard(s_uServerLock);
    s_sServer = sServer;
}

std::string PulseAudioClient::GetServer()
{
    std::lock_guard<std::mutex> oGuard(s_uServerLock);
    return s_sServer;
}

PulseAudioClient::PulseAudioClient() = default;

PulseAudioClient::~PulseAudioClient() { Disconnect(); }

void PulseAudioClient::SetError(const std::string& sError)
{
    std::lock_guard<std::mutex> oGuard(m_uErrorLock);
    m_sLastError = sError;
}

std::string PulseAudioClient::GetLastError() const
{
    std::lock_guard<std::mutex> oGuard(m_uErrorLock);
    return m_sLastError;
}

// Runs on the loop thread. Each state change signals, so that a waiting WaitLocked tests its
// condition again. Once set, m_bFailed stays true until the next Connect.
void PulseAudioClient::StateCallback(pa_context* pContext, void* pUser)
{
    auto* pThis = static_cast<PulseAudioClient*>(pUser);
    const pa_context_state_t eState = pa_context_get_state(pContext);
    if (eState == PA_CONTEXT_FAILED || eState == PA_CONTEXT_TERMINATED)
        pThis->m_bFailed = true;
    pa_threaded_mainloop_signal(pThis->MainLoop(), 0);
}

// Needs the loop lock, unlike IsConnected, because it asks the context for a state that the loop
// thread changes.
bool PulseAudioClient::ContextReady() const
{
    return Context() != nullptr && !m_bFailed && pa_context_get_state(Context()) == PA_CONTEXT_READY;
}

bool PulseAudioClient::Connect(const char* sClientName, int iTimeoutMs)
{
    Disconnect();
    // Cleared after Disconnect, which leaves the flag true; in the other order the new connection
    // would count as failed from the start.
    m_bFailed = false;
    m_pMainLoop.reset(pa_threaded_mainloop_new());
    if (m_pMainLoop == nullptr) {
        SetError("the main loop could not be made");
        return false;
    }
    m_pContext.reset(pa_context_new(pa_threaded_mainloop_get_api(MainLoop()), sClientName));
    if (m_pContext == nullptr) {
        SetError("the context could not be made");
        Disconnect();
        return false;
    }
    // Installed before connecting so that no state change is missed. The loop thread does not run
    // until pa_threaded_mainloop_start, so these steps need no lock.
    pa_context_set_state_callback(Context(), &PulseAudioClient::StateCallback, this);
    const std::string sServer = GetServer();
    if (pa_context_connect(Context(), sServer.empty() ? nullptr : sServer.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        SetError(std::string("no sound server: ") + pa_strerror(pa_context_errno(Context())));
        Disconnect();
        return false;
    }
    if (pa_threaded_mainloop_start(MainLoop()) < 0) {
        SetError("the main loop could not be started");
        Disconnect();
        return false;
    }
    bool bReady = false;
    {
        LoopLock oLock(MainLoop());
        WaitLocked([this] { return pa_context_get_state(Context()) == PA_CONTEXT_READY; }, iTimeoutMs);
        bReady = ContextReady();
        if (!bReady) {
            // The error is read while the context still exists, since the Disconnect below
            // releases it.
            const int iError = pa_context_errno(Context());
            SetError(std::string("no sound server answered") + (sServer.empty() ? "" : " at " + sServer) + ": " +
                     (iError != 0 ? pa_strerror(iError) : "timed out"));
        }
    }
    // Done after the lock's scope has ended: stopping the loop waits for its thread, which could
    // not finish while this thread held the lock.
    if (!bReady)
        Disconnect();
    return bReady;
}

void PulseAudioClient::Disconnect()
{
    // Either pointer may be null when Connect failed early or was never called. The callbacks are
    // removed before disconnecting, so ending the connection does not call back into this object.
    // The inner scope releases the lock before the loop itself goes.
    if (m_pMainLoop != nullptr && m_pContext != nullptr) {
        // The loop thread may be inside a callback of this context: it is let go under the lock.
        LoopLock oLock(MainLoop());
        pa_context_set_state_callback(Context(), nullptr, nullptr);
        pa_context_set_subscribe_callback(Context(), nullptr, nullptr);
        pa_context_disconnect(Context());
        m_pContext.reset();
    }
    m_pMainLoop.reset();
    m_pContext.reset();
    m_bFailed = true;
}

// Reads just the pointer and the atomic flag, so it takes no loop lock. It does not ask whether
// the context is ready.
bool PulseAudioClient::IsConnected() const { return Context() != nullptr && !m_bFailed; }

bool PulseAudioClient::WaitLocked(const std::function<bool()>& fnDone, int iTimeoutMs)
{
    // The time event is set 1 ms past this deadline: for 5000 ms it fires after 5,001,000
    // microseconds. If it fired early, the loop would find time left and sleep again with no
    // further event to wake it.
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    // The wait itself has no limit: a time event wakes it at the deadline.
    pa_time_event* pWake = pa_context_rttime_new(Context(), pa_rtclock_now() + pa_usec_t(iTimeoutMs) * 1000 + 1000,
                                                 &WakeCallback, MainLoop());
    bool bDone = false;
    // The condition is tested before the first sleep, as it may already hold, and after each
    // wake-up, as a signal does not say what it was for. Testing and sleeping happen under the
    // lock, so no signal slips in between.
    for (;;) {
        bDone = fnDone();
        if (bDone || m_bFailed || std::chrono::steady_clock::now() >= tDeadline)
            break;
        const pa_context_state_t eState = pa_context_get_state(Context());
        if (eState == PA_CONTEXT_FAILED || eState == PA_CONTEXT_TERMINATED)
            break;
        pa_threaded_mainloop_wait(MainLoop());
    }
    if (pWake != nullptr)
        pa_threaded_mainloop_get_api(MainLoop())->time_free(pWake);
    return bDone;
}

// Call it with the loop locked. It takes over the operation, and a null one means that the library
// rejected the request before sending it.
bool PulseAudioClient::WaitOperation(PaOperationPtr pOperation, int iTimeoutMs)
{
    if (pOperation == nullptr) {
        SetError(std::string("the request was refused: ") + pa_strerror(pa_context_errno(Context())));
        return false;
    }
    pa_operation* const p = pOperation.get();
    // The answer's callbacks do not wake the waiting thread; the operation's end does.
    pa_operation_set_state_callback(
        p, [](pa_operation*, void* pUser) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(pUser), 0); },
        MainLoop());
    // The wait also ends when the connection fails, so the operation's state is looked at again
    // below.
    const bool bDone = WaitLocked([p] { return pa_operation_get_state(p) != PA_OPERATION_RUNNING; }, iTimeoutMs);
    // A cancelled operation never calls back, so the caller's state may leave scope.
    pa_operation_set_state_callback(p, nullptr, nullptr);
    if (pa_operation_get_state(p) == PA_OPERATION_RUNNING) {
        pa_operation_cancel(p);
        SetError("the sound server did not answer in time");
    }
    // A cancelled operation is no longer running either, so bDone alone would not mean success.
    return bDone && pa_operation_get_state(p) == PA_OPERATION_DONE;
}

// Lists all devices of one kind, or looks up a single one when pOnly is given. The callbacks
// append while the call waits, so after a false result vDevices may hold part of the list.
bool PulseAudioClient::ListDevices(bool bSource, std::vector<Device>& vDevices, const std::string* pOnly, bool bWithMonitors)
{
    vDevices.clear();
    if (MainLoop() == nullptr)
        return false;
    LoopLock oLock(MainLoop());
    if (!ContextReady())
        return false;
    ListState uState;
    uState.m_bSource = bSource;
    // A lookup by name must be able to return a monitor, so the filter in SourceInfoCallback is
    // lifted for it.
    uState.m_bWithMonitors = bWithMonitors || pOnly != nullptr;
    uState.m_pDevices = &vDevices;
    PaOperationPtr pOperation;
    if (pOnly != nullptr)
        pOperation.reset(bSource ? pa_context_get_source_info_by_name(Context(), pOnly->c_str(), &SourceInfoCallback, &uState)
                                 : pa_context_get_sink_info_by_name(Context(), pOnly->c_str(), &SinkInfoCallback, &uState));
    else
        pOperation.reset(bSource ? pa_context_get_source_info_list(Context(), &SourceInfoCallback, &uState)
                                 : pa_context_get_sink_info_list(Context(), &SinkInfoCallback, &uState));
    return WaitOperation(std::move(pOperation), DEFAULT_TIMEOUT_MS);
}

bool PulseAudioClient::ListSinks(std::vector<Device>& vSinks) { return ListDevices(false, vSinks, nullptr, false); }

bool PulseAudioClient::ListSources(std::vector<Device>& vSources, bool bWithMonitors)
{
    return ListDevices(true, vSources, nullptr, bWithMonitors);
}

// uDevice is written on success only. An unknown name produces no entry, which is why the list is
// tested for being empty as well.
bool PulseAudioClient::GetDevice(bool bSource, const std::string& sUid, Device& uDevice)
{
    std::vector<Device> vDevices;
    if (sUid.empty() || !ListDevices(bSource, vDevices, &sUid, true) || vDevices.empty())
        return false;
    uDevice = vDevices.front();
    return true;
}

// Both names are written on success only; an empty one means that the server reported no such
// default.
bool PulseAudioClient::GetDefaults(std::string& sSink, std::string& sSource)
{
    if (MainLoop() == nullptr)
        return false;
    LoopLock oLock(MainLoop());
    if (!ContextReady())
        return false;
    DefaultsState uState;
    if (!WaitOperation(PaOperationPtr(pa_context_get_server_info(Context(), &ServerInfoCallback, &uState)), DEFAULT_TIMEOUT_MS) ||
        !uState.m_bDone)
        return false;
    sSink = uState.m_sSink;
    sSource = uState.m_sSource;
    return true;
}

// Values outside 0 to 255 are clamped first. With PA_VOLUME_NORM at 65536, 128 becomes 128 * 65536
// / 255 = 32896.5, rounded to 32897, and FromServerVolume turns that back into 128.
uint32_t PulseAudioClient::ToServerVolume(int iVolume)
{
    const int iClamped = std::clamp(iVolume, 0, VOLUME_MAX);
    return uint32_t(std::lround(double(iClamped) * PA_VOLUME_NORM / VOLUME_MAX));
}

// The 150 % case is 98304 * 255 / 65536 = 382.5, rounded to 383 and clamped to 255. Writing such a
// reading back would therefore lower the volume to normal.
int PulseAudioClient::FromServerVolume(uint32_t uVolume)
{
    // Above normal (a user's 150 %) reads as the top of the scale.
    const long lVolume = std::lround(double(uVolume) * VOLUME_MAX / PA_VOLUME_NORM);
    return int(std::clamp<long>(lVolume, 0, VOLUME_MAX));
}

// The lock is held while fnCall runs, so fnCall may use WaitOperation but not the methods that
// take the lock themselves, such as GetDevice or GetVolume.
bool PulseAudioClient::OnDevice(const std::string& sUid, const std::function<bool()>& fnCall)
{
    if (MainLoop() == nullptr || sUid.empty())
        return false;
    LoopLock oLock(MainLoop());
    return ContextReady() && fnCall();
}

namespace {

// A sink's or source's volume and mute (the caller holds the loop lock on a ready context).
bool ReadVolume(PulseAudioClient& oClient, bool bSource, const std::string& sUid, VolumeState& uState)
{
    pa_context* pContext = oClient.Context();
    PaOperationPtr pOperation(
        bSource ? pa_context_get_source_info_by_name(pContext, sUid.c_str(), &SourceVolumeCallback, &uState)
                : pa_context_get_sink_info_by_name(pContext, sUid.c_str(), &SinkVolumeCallback, &uState));
    return oClient.WaitOperation(std::move(pOperation), PulseAudioClient::DEFAULT_TIMEOUT_MS) && uState.m_bFound;
}

}  // namespace

bool PulseAudioClient::GetVolume(bool bSource, const std::string& sUid, int& iVolume)
{
    return OnDevice(sUid, [&] {
        VolumeState uState;
        if (!ReadVolume(*this, bSource, sUid, uState) || uState.m_uVolume.channels == 0)
            return false;
        // The channels are averaged: 65536 on the left and 32768 on the right give 49152, which
        // reads as 191.
        iVolume = FromServerVolume(pa_cvolume_avg(&uState.m_uVolume));
        return true;
    });
}

bool PulseAudioClient::GetMute(bool bSource, const std::string& sUid, bool& bMuted)
{
    return OnDevice(sUid, [&] {
        VolumeState uState;
        if (!ReadVolume(*this, bSource, sUid, uState))
            return false;
        bMuted = uState.m_iMuted != 0;
        return true;
    });
}

bool PulseAudioClient::SetVolume(bool bSource, const std::string& sUid, int iVolume)
{
    return OnDevice(sUid, [&] {
        // The channel count must be the device's: read it first.
        VolumeState uState;
        if (!ReadVolume(*this, bSource, sUid, uState) || uState.m_uVolume.channels == 0)
            return false;
        pa_cvolume uVolume;
        // All channels get the same value, so a difference between left and right is levelled out.
        pa_cvolume_set(&uVolume, uState.m_uVolume.channels, ToServerVolume(iVolume));
        int iSuccess = 0;
        PaOperationPtr pOperation(
            bSource ? pa_context_set_source_volume_by_name(Context(), sUid.c_str(), &uVolume, &SuccessCallback, &iSuccess)
                    : pa_context_set_sink_volume_by_name(Context(), sUid.c_str(), &uVolume, &SuccessCallback, &iSuccess));
        return WaitOperation(std::move(pOperation), DEFAULT_TIMEOUT_MS) && iSuccess != 0;
    });
}

bool PulseAudioClient::SetMute(bool bSource, const std::string& sUid, bool bMuted)
{
    return OnDevice(sUid, [&] {
        // Mute is one flag for the whole device, so unlike in SetVolume nothing has to be read
        // first.
        int iSuccess = 0;
        PaOperationPtr pOperation(
            bSource ? pa_context_set_source_mute_by_name(Context(), sUid.c_str(), bMuted ? 1 : 0, &SuccessCallback, &iSuccess)
                    : pa_context_set_sink_mute_by_name(Context(), sUid.c_str(), bMuted ? 1 : 0, &SuccessCallback, &iSuccess));
        return WaitOperation(std::move(pOperation), DEFAULT_TIMEOUT_MS) && iSuccess != 0;
    });
}

bool PulseAudioClient::SetDefault(bool bSource, const std::string& sUid)
{
    return OnDevice(sUid, [&] {
        int iSuccess = 0;
        PaOperationPtr pOperation(bSource ? pa_context_set_default_source(Context(), sUid.c_str(), &SuccessCallback, &iSuccess)
                                          : pa_context_set_default_sink(Context(), sUid.c_str(), &SuccessCallback, &iSuccess));
        // Two things must hold: the operation ended in time, and the server reported success
        // through SuccessCallback.
        return WaitOperation(std::move(pOperation), DEFAULT_TIMEOUT_MS) && iSuccess != 0;
    });
}

bool PulseAudioClient::Subscribe(std::function<void(Event, const std::string&)> fnHandler)
{
    if (MainLoop() == nullptr)
        return false;
    // GetDefaults takes and releases the loop lock itself, so it has to run before the lock is
    // taken below.
    std::string sSink;
    std::string sSource;
    // The defaults as they are now: later server events compare against them.
    if (!GetDefaults(sSink, sSource))
        return false;
    LoopLock oLock(MainLoop());
    if (!ContextReady())
        return false;
    // Written under the lock, because the loop thread reads these fields, and before
    // pa_context_subscribe, so that the first event already finds the handler and the names to
    // compare with.
    m_sDefaultSink = sSink;
    m_sDefaultSource = sSource;
    m_fnHandler = std::move(fnHandler);
    pa_context_set_subscribe_callback(
        Context(),
        [](pa_context*, pa_subscription_event_type_t eType, uint32_t, void* pUser) {
            static_cast<PulseAudioClient*>(pUser)->OnServerEvent(unsigned(eType));
        },
        this);
    int iSuccess = 0;
    const pa_subscription_mask_t eMask =
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    return WaitOperation(PaOperationPtr(pa_context_subscribe(Context(), eMask, &SuccessCallback, &iSuccess)), DEFAULT_TIMEOUT_MS) &&
           iSuccess != 0;
}

void PulseAudioClient::OnServerEvent(unsigned uType)
{
    if (!m_fnHandler)
        return;
    // The event type packs two values into one number: what the event concerns and what happened
    // to it. Each mask picks out one of them.
    const unsigned uFacility = uType & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned uKind = uType & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (uFacility == PA_SUBSCRIPTION_EVENT_SINK || uFacility == PA_SUBSCRIPTION_EVENT_SOURCE) {
        // Changes to an existing device, such as its volume, are not passed on. The handler gets
        // an empty name and has to list the devices to learn which one came or went. Monitor
        // sources are not told apart from microphones here.
        const bool bSink = uFacility == PA_SUBSCRIPTION_EVENT_SINK;
        if (uKind == PA_SUBSCRIPTION_EVENT_NEW)
            m_fnHandler(bSink ? Event::SinkAdded : Event::SourceAdded, std::string());
        else if (uKind == PA_SUBSCRIPTION_EVENT_REMOVE)
            m_fnHandler(bSink ? Event::SinkRemoved : Event::SourceRemoved, std::string());
        return;
    }
    if (uFacility != PA_SUBSCRIPTION_EVENT_SERVER)
        return;
    // Which default changed is not in the event: ask, and compare in the answer (this runs
    // on the main-loop thread, so the answer cannot be waited for here).
    auto fnAnswer = [](pa_context*, const pa_server_info* pInfo, void* pUser) {
        auto* pThis = static_cast<PulseAudioClient*>(pUser);
        if (pInfo == nullptr || !pThis->m_fnHandler)
            return;
        const std::string sSink = pInfo->default_sink_name != nullptr ? pInfo->default_sink_name : "";
        const std::string sSource = pInfo->default_source_name != nullptr ? pInfo->default_source_name : "";
        // The stored name is replaced before the handler runs, so a later event with the same
        // defaults reports nothing. If the stored names are "a" and "b" and the answer holds "c"
        // and "b", one DefaultSinkChanged with "c" is sent.
        if (sSink != pThis->m_sDefaultSink) {
            pThis->m_sDefaultSink = sSink;
            pThis->m_fnHandler(Event::DefaultSinkChanged, sSink);
        }
        if (sSource != pThis->m_sDefaultSource) {
            pThis->m_sDefaultSource = sSource;
            pThis->m_fnHandler(Event::DefaultSourceChanged, sSource);
        }
    };
    // Nobody waits for this answer: the callback alone handles it.
    PaOperationPtr(pa_context_get_server_info(Context(), fnAnswer, this));
}
