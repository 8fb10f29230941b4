/*
 * Turns integer ids for channels, cameras and users into objects and runs their work on one signal
 * thread. Init has to come first: it fills the codec records and starts that thread, and the
 * create, set-up, start and stop calls refuse until then. A call typically finds its object in a
 * table on the calling thread, passes the raw pointer through Invoke and returns the result.
 * StartSendChannel joins a set-up channel to a capture, and StartRenderChannel ties a channel or a
 * capture to a user's renderer. The tables have no lock here, so a call that adds or deletes
 * entries must not overlap another.
 */
#include "media/video/MyVideoEngine.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "media/codecs/MyVideoEngineCallback.h"
#include "media/video/MyVideoCapture.h"
#include "media/video/MyVideoChannel.h"
#include "media/video/MyVideoRenderer.h"
#include "media/video/VideoCodecSetting.h"
#include "media/video/VideoSignalThread.h"
#include "support/MyLog.h"

namespace {

// Sets only the payload type and the name; size, frame rate and parameters keep the defaults of
// VideoCodec until SetupSendChannel fills them in.
MyVideoEngine::VideoCodec MakeCodec(int iPayloadType, const char* sName)
{
    MyVideoEngine::VideoCodec uCodec;
    uCodec.m_iPayloadType = iPayloadType;
    uCodec.m_sName = sName;
    return uCodec;
}

const char* BoolText(bool b)
{
    return b ? "true" : "false";
}

// Also reached when Invoke itself worked but the channel or capture call returned false; the error
// shown is then whatever errno last held. With bUpdate false the text starts with "!bUpdate: ",
// which tells a failed first set-up from a failed update.
void LogInvokeFailed(const char* sFunction, bool bUpdate)
{
    // Copied before anything else runs, since strerror and the logging may change errno.
    const int iErrorCode = errno;
    LOG_WRITE(sFunction, 2, "%sm_oSignalThread.Invoke() failed, iErrorCode = %d, sError = %s", bUpdate ? "" : "!bUpdate: ",
              iErrorCode, std::strerror(iErrorCode));
}

void LogNotInitialized(const char* sFunction, const char* sWhat, int iId)
{
    LOG_WRITE(sFunction, 2, "m_bInitialized is false, %s = %d", sWhat, iId);
}

} // namespace

// One slot for each user id, empty until StartRenderChannel fills it, so an id from 0 to MAX_USER
// - 1 is the index itself.
MyVideoEngine::MyVideoEngine() : m_vRenderers(MAX_USER) {}

MyVideoEngine::~MyVideoEngine()
{
    // The owner deletes channels and captures first; what is left is taken down here so no
    // thread of theirs outlives the engine.
    for (auto& uRenderer : m_vRenderers)
        uRenderer.reset();
    // Channels go before captures because a channel may still hold a raw pointer to its capture.
    // Implicit member destruction would run the other way, as m_mCaptures is declared after
    // m_mChannels. The signal thread stops last.
    m_mChannels.clear();
    m_mCaptures.clear();
    if (m_oSignalThread)
        m_oSignalThread->Stop();
}

// The codecs the media engine offers, in its order. No H.264 here, and the RTX entry of the
// media engine is not used by the channels.
std::vector<MyVideoEngine::VideoCodec> MyVideoEngine::DefaultCodecList()
{
    // Init picks entries by payload type, not by position, so the order here does not affect it.
    // The numbers must stay distinct, or a later entry would never be matched or would replace an
    // earlier one.
    return {MakeCodec(VP8_PAYLOAD_TYPE, "VP8"), MakeCodec(VP9_PAYLOAD_TYPE, "VP9"), MakeCodec(116, "rtx"),
            MakeCodec(RED_PAYLOAD_TYPE, "red"), MakeCodec(ULPFEC_PAYLOAD_TYPE, "ulpfec")};
}

// Prepares the codec records, starts the signal thread and only then opens the engine for use. The
// thread object is made once and kept, so a second Init starts the same object again.
bool MyVideoEngine::Init(MyVideoEngineCallback* oCallback)
{
    // Cleared first, so that a repeated Init keeps nothing from the one before and a codec absent
    // from the list stays at its defaults.
    m_uVP8Codec = m_uVP9Codec = m_uREDCodec = m_uULPFECCodec = VideoCodec();
    for (const VideoCodec& uCodec : DefaultCodecList()) {
        if (uCodec.m_iPayloadType == VP8_PAYLOAD_TYPE) {
            m_uVP8Codec = uCodec;
            LOG_WRITE("MyVideoEngine::InitVideoEngine", 0, "found 800 codec.");
        } else if (uCodec.m_iPayloadType == VP9_PAYLOAD_TYPE) {
            m_uVP9Codec = uCodec;
            LOG_WRITE("MyVideoEngine::InitVideoEngine", 0, "found 900 codec.");
        } else if (uCodec.m_iPayloadType == RED_PAYLOAD_TYPE) {
            m_uREDCodec = uCodec;
        } else if (uCodec.m_iPayloadType == ULPFEC_PAYLOAD_TYPE) {
            m_uULPFECCodec = uCodec;
        }
    }

    // Normal priority on Linux: the signal thread only sets channels up.
    if (!m_oSignalThread)
        m_oSignalThread = std::make_unique<VideoSignalThread>();
    // A failed start returns before the callback and m_bInitialized are set, so after a failed
    // first Init the other operations still refuse.
    if (!m_oSignalThread->Start()) {
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoEngine::Init", 3, "m_oSignalThread.Start() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    // Held as a raw pointer that the engine does not delete, so it must outlive its use here.
    // Channels and renderers receive it when they are made; a later Init with another callback
    // does not hand it to existing ones.
    m_oCallback = oCallback;
    m_bInitialized = true;
    return true;
}

bool MyVideoEngine::IsSignalThreadRunning() const
{
    return m_oSignalThread && m_oSignalThread->IsRunningLoop();
}

// The level and the length are not passed on, so the text must end with a zero. Before Init there
// is no callback and the message is dropped.
void MyVideoEngine::Print(int iLevel, const char* sMessage, int iLength)
{
    if (m_oCallback != nullptr && sMessage != nullptr)
        m_oCallback->TraceText(sMessage);
}

// The table keeps ownership: the pointer is good until DeleteChannel erases the entry or the
// engine is destroyed.
MyVideoChannel* MyVideoEngine::GetChannel(int iChannel)
{
    auto it = m_mChannels.find(iChannel);
    return it == m_mChannels.end() ? nullptr : it->second.get();
}

MyVideoCapture* MyVideoEngine::GetCapture(int iCaptureId)
{
    auto it = m_mCaptures.find(iCaptureId);
    return it == m_mCaptures.end() ? nullptr : it->second.get();
}

// Only builds the object and enters it in the table; it cannot be used for a stream until one of
// the set-up calls has run. iChannel is written on success only.
bool MyVideoEngine::CreateChannel(int& iChannel, bool bSend)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::CreateChannel", 2, "m_bInitialized is false");
        return false;
    }
    auto oChannel = std::make_unique<MyVideoChannel>(bSend, m_oCallback);
    // The counter only goes up, so a deleted id is not given out again and a stale one finds
    // nothing. Captures count separately: channel 0 and capture 0 can exist together.
    iChannel = m_iNextChannelId++;
    oChannel->SetChannelId(iChannel);
    m_mChannels[iChannel] = std::move(oChannel);
    return true;
}

// An unknown id counts as already deleted and gives true, so deleting twice does no harm.
bool MyVideoEngine::DeleteChannel(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::DeleteChannel", 2, "m_bInitialized is false");
        return false;
    }
    auto it = m_mChannels.find(iChannel);
    if (it == m_mChannels.end())
        return true;
    MyVideoChannel* pChannel = it->second.get();
    // Invoke waits for Uninitialize to finish, so the signal thread is done with pChannel before
    // the erase below destroys it. The result is ignored: the channel leaves the table either way.
    m_oSignalThread->Invoke([pChannel] { return pChannel->Uninitialize(); });
    m_mChannels.erase(it);
    return true;
}

// Works in two steps: the bit rates go to the channel on the signal thread, then the codec list is
// stored. With bUpdate only the bit rates reach the channel in the first step; iCameraFeedId and
// iSSRC are used by the first set-up alone.
bool MyVideoEngine::SetupSendChannel(int iSendChannel, int iCameraFeedId, int iSSRC, int iCodecIndex,
                                     const VideoCodecSetting* uSetting, bool bUpdate)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::SetupSendChannel", 2, "m_bInitialized is false");
        return false;
    }
    LOG_WRITE("MyVideoEngine::SetupSendChannel", 0, "enter, iSendChannel = %d, iCameraFeedId = %d, bUpdate = %s",
              iSendChannel, iCameraFeedId, BoolText(bUpdate));
    MyVideoChannel* pChannel = GetChannel(iSendChannel);
    if (pChannel == nullptr || uSetting == nullptr)
        return false;
    if (m_iSendCodecIndexOverride >= 0)
        iCodecIndex = m_iSendCodecIndexOverride;
    const VideoCodecSetting uCopy = *uSetting;
    MyVideoChannel::CallConfig uConfig;
    // The setting is in kbit/s and CallConfig in bit/s, so 600 becomes 600000. Widening before the
    // multiplication matters: 3000000 * 1000 would not fit a 32-bit int.
    uConfig.m_lMinBitRate = int64_t(uCopy.m_iMinBitRate) * 1000;
    uConfig.m_lStartBitRate = int64_t(uCopy.m_iStartBitRate) * 1000;
    uConfig.m_lMaxBitRate = int64_t(uCopy.m_iMaxBitRate) * 1000;
    // An SSRC is an unsigned 32-bit number carried in an int. The cast keeps its bits, so -1
    // becomes 4294967295, and GetChannelState turns it back.
    const uint32_t uSSRC = static_cast<uint32_t>(iSSRC);
    const bool bResult = m_oSignalThread->Invoke([pChannel, iCameraFeedId, uSSRC, uConfig, bUpdate] {
        return bUpdate ? pChannel->UpdateSendChannel(uConfig) : pChannel->Init(iCameraFeedId, uSSRC, -1, uConfig);
    });
    // Returning here leaves the stored send parameters untouched.
    if (!bResult) {
        LogInvokeFailed("MyVideoEngine::SetupSendChannel", bUpdate);
        return false;
    }
    // Index 0 takes VP8 and 1 takes VP9; any other value gives a default VideoCodec. This is a
    // copy, so the size and rates set below do not alter the engine's own records.
    VideoCodec uSendCodec = iCodecIndex == 0 ? m_uVP8Codec : iCodecIndex == 1 ? m_uVP9Codec : VideoCodec();
    uSendCodec.m_iWidth = uCopy.m_iWidth;
    uSendCodec.m_iHeight = uCopy.m_iHeight;
    uSendCodec.m_iFrameRate = uCopy.m_iFrameRate;
    // These three parameters stay in kbit/s, unlike uConfig above: a maximum of 2000 is 2000 here
    // and 2000000 there.
    uSendCodec.m_mParams["x-google-max-bitrate"] = uCopy.m_iMaxBitRate;
    uSendCodec.m_mParams["x-google-min-bitrate"] = uCopy.m_iMinBitRate;
    uSendCodec.m_mParams["x-google-start-bitrate"] = uCopy.m_iStartBitRate;
    MyVideoChannel::SendParameters uParameters;
    // The video codec must come first, because GetChannelState reports entry 0 as the send codec.
    // RED and ULPFEC follow as the error protection formats.
    uParameters.m_vCodecs = {uSendCodec, m_uREDCodec, m_uULPFECCodec};
    pChannel->SetSendParameterStore(uParameters);
    LOG_WRITE("MyVideoEngine::SetupSendChannel", 0, "leave");
    return true;
}

// Differs from the send side in that the codec list is stored before the signal thread runs, and
// is put back if that run fails.
bool MyVideoEngine::SetupReceiveChannel(int iReceiveChannel, int iCameraFeedId, int iSSRC, int iReceiveUserId,
                                        bool bUpdate)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::SetupReceiveChannel", 2, "m_bInitialized is false");
        return false;
    }
    LOG_WRITE("MyVideoEngine::SetupReceiveChannel", 0,
              "enter, iReceiveChannel = %d, iCameraFeedId = %d, iSSRC = %d, iReceiveUserId = %d, bUpdate = %s",
              iReceiveChannel, iCameraFeedId, iSSRC, iReceiveUserId, BoolText(bUpdate));
    MyVideoChannel* pChannel = GetChannel(iReceiveChannel);
    if (pChannel == nullptr)
        return false;
    const uint32_t uSSRC = static_cast<uint32_t>(iSSRC);
    // The receive parameters are in place before an update restarts the stream with them.
    MyVideoChannel::RecvParameters uParameters;
    // Both video codecs are listed, since the remote side chooses which one it sends.
    uParameters.m_vCodecs = {m_uVP8Codec, m_uVP9Codec, m_uREDCodec, m_uULPFECCodec};
    // Kept for the rollback below, as the store is about to be overwritten.
    const MyVideoChannel::RecvParameters uOld = pChannel->GetRecvParameterStore();
    pChannel->SetRecvParameterStore(uParameters);
    // A first set-up uses the default CallConfig: minimum 0, start 300000 bit/s and no maximum. An
    // update passes new ids but no bit rates.
    const bool bResult = m_oSignalThread->Invoke([pChannel, iCameraFeedId, uSSRC, iReceiveUserId, bUpdate] {
        return bUpdate ? pChannel->UpdateReceiveChannel(iCameraFeedId, uSSRC, iReceiveUserId)
                       : pChannel->Init(iCameraFeedId, uSSRC, iReceiveUserId, MyVideoChannel::CallConfig());
    });
    if (!bResult) {
        // Puts the earlier list back, so a refused set-up does not leave the channel holding
        // parameters it never took up.
        pChannel->SetRecvParameterStore(uOld);
        LogInvokeFailed("MyVideoEngine::SetupReceiveChannel", bUpdate);
        return false;
    }
    LOG_WRITE("MyVideoEngine::SetupReceiveChannel", 0, "leave");
    return true;
}

// Reads on the calling thread without Invoke and does not ask for Init. For an unknown id uState
// keeps its old contents; otherwise it is reset first, so no field survives from an earlier call.
bool MyVideoEngine::GetChannelState(int iChannel, ChannelState& uState)
{
    MyVideoChannel* pChannel = GetChannel(iChannel);
    if (pChannel == nullptr)
        return false;
    uState = ChannelState();
    uState.m_bSend = pChannel->IsSend();
    uState.m_bSetUp = pChannel->HasCall();
    uState.m_bSending = pChannel->IsSending();
    uState.m_iCameraFeedId = pChannel->CameraFeedId();
    uState.m_iSSRC = static_cast<int>(pChannel->SSRC());
    uState.m_iReceiveUserId = pChannel->ReceiveUserId();
    // Bit rates are 64-bit in the channel and int here, which holds up to 2147483647 bit/s. The -1
    // for no maximum passes through unchanged.
    uState.m_iMinBitRate = static_cast<int>(pChannel->GetCallConfig().m_lMinBitRate);
    uState.m_iStartBitRate = static_cast<int>(pChannel->GetCallConfig().m_lStartBitRate);
    uState.m_iMaxBitRate = static_cast<int>(pChannel->GetCallConfig().m_lMaxBitRate);
    if (pChannel->IsSend()) {
        uState.m_vCodecs = pChannel->GetSendParameterStore().m_vCodecs;
        // The list is empty until SetupSendChannel has stored one; m_uSendCodec then stays at its
        // defaults.
        if (!uState.m_vCodecs.empty())
            uState.m_uSendCodec = uState.m_vCodecs[0];
    } else {
        uState.m_vCodecs = pChannel->GetRecvParameterStore().m_vCodecs;
    }
    return true;
}

// Finding no camera is still a success: true with nothing added.
bool MyVideoEngine::GetVideoDeviceList(std::vector<VideoDevice>& vDevices)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 2, "m_bInitialized is false");
        return false;
    }
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "enter");
    const std::vector<VideoDevice> vFound = MyVideoCapture::ListDevices();
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "%d video devices", int(vFound.size()));
    int iNumber = 0;
    for (const VideoDevice& uDevice : vFound) {
        LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "device %d: %s, %s", ++iNumber, uDevice.first.c_str(),
                  uDevice.second.c_str());
        // Appended without clearing, so a caller that reuses its vector gets the new entries after
        // the old ones.
        vDevices.push_back(uDevice);
    }
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "leave");
    return true;
}

// The capture enters the table only once CreateCapture has succeeded. On failure oCapture deletes
// it on return, iCaptureId is not written and no id is used up.
bool MyVideoEngine::CreateCaptureDevice(int& iCaptureId, const VideoDevice& uDevice)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::CreateCaptureDevice", 2, "m_bInitialized is false");
        return false;
    }
    auto oCapture = std::make_unique<MyVideoCapture>();
    MyVideoCapture* pCapture = oCapture.get();
    if (!m_oSignalThread->Invoke([pCapture, uDevice] { return pCapture->CreateCapture(uDevice); })) {
        // There is no update here; true merely leaves out the "!bUpdate: " prefix.
        LogInvokeFailed("MyVideoEngine::CreateCaptureDevice", true);
        return false;
    }
    iCaptureId = m_iNextCaptureId++;
    m_mCaptures[iCaptureId] = std::move(oCapture);
    return true;
}

// As with DeleteChannel, an unknown id gives true.
bool MyVideoEngine::DeleteCaptureDevice(int iCaptureId)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::DeleteCaptureDevice", "iCaptureId", iCaptureId);
        return false;
    }
    auto it = m_mCaptures.find(iCaptureId);
    if (it == m_mCaptures.end())
        return true;
    // A send channel still pointing at this camera forgets it first.
    for (auto& uChannel : m_mChannels)
        uChannel.second->ForgetCapture(it->second.get());
    // Destroys the capture, as the table is its owner. It must follow the loop above, or a channel
    // could go on using a pointer to a deleted object.
    m_mCaptures.erase(it);
    return true;
}

// The size and interval are passed on unchecked by the engine. An unknown id gives false, whereas
// StopCapture gives true for one.
bool MyVideoEngine::StartCapture(int iCaptureId, int iWidth, int iHeight, int64_t lFrameInterval)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::StartCapture", "iCaptureId", iCaptureId);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StartCapture", 0, "enter");
    MyVideoCapture* pCapture = GetCapture(iCaptureId);
    bool bResult = false;
    if (pCapture != nullptr) {
        MyVideoCapture::VideoFormat uFormat;
        uFormat.m_iWidth = iWidth;
        uFormat.m_iHeight = iHeight;
        uFormat.m_lInterval = lFrameInterval;
        uFormat.m_uFourcc = MyVideoCapture::FOURCC_ANY;
        bResult = m_oSignalThread->Invoke([pCapture, uFormat] { return pCapture->StartCapture(uFormat); });
    }
    LOG_WRITE("MyVideoEngine::StartCapture", 0, "leave");
    return bResult;
}

bool MyVideoEngine::StopCapture(int iCaptureId)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::StopCapture", "iCaptureId", iCaptureId);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopCapture", 0, "enter");
    MyVideoCapture* pCapture = GetCapture(iCaptureId);
    bool bReturn = true;
    if (pCapture != nullptr) {
        // The pause after this runs on the calling thread, so the signal thread stays free for
        // other work. It follows a failed stop as well, but is skipped for an unknown id.
        bReturn = m_oSignalThread->Invoke([pCapture] { return pCapture->StopCapture(); });
        if (m_iStopCapturePauseMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_iStopCapturePauseMs));
    }
    LOG_WRITE("MyVideoEngine::StopCapture", 0, "leave, bReturn = %d", bReturn ? 1 : 0);
    return bReturn;
}

// True as soon as one send channel has both a running transport and its sending flag set; receive
// channels do not count.
bool MyVideoEngine::IsSending()
{
    if (!m_bInitialized)
        return false;
    for (const auto& uEntry : m_mChannels)
        if (uEntry.second->IsSend() && uEntry.second->HasMediaChannel() && uEntry.second->IsSending())
            return true;
    return false;
}

// The capture id comes first and the channel id second. Both are plain ints counted from 0, so
// swapped arguments compile and may even find objects. Both must exist, or the result is false.
bool MyVideoEngine::StartSendChannel(int iCaptureId, int iChannel)
{
    if (!m_bInitialized)
        return false;
    LOG_WRITE("MyVideoEngine::StartSendChannel", 0, "enter, iChannel = %d", iChannel);
    MyVideoChannel* pChannel = GetChannel(iChannel);
    MyVideoCapture* pCapture = GetCapture(iCaptureId);
    bool bResult = false;
    if (pChannel != nullptr && pCapture != nullptr)
        bResult = m_oSignalThread->Invoke([pChannel, pCapture] { return pChannel->StartChannel(pCapture); });
    LOG_WRITE("MyVideoEngine::StartSendChannel", 0, "leave, iChannel = %d", iChannel);
    return bResult;
}

// The shared path for calls that need nothing but a channel. An unknown id gives false, yet the
// enter and leave lines are still written.
bool MyVideoEngine::RunOnChannel(const char* sFunction, int iChannel, bool bLogEnter,
                                 const std::function<bool(MyVideoChannel*)>& fCall)
{
    if (!m_bInitialized) {
        LogNotInitialized(sFunction, "iChannel", iChannel);
        return false;
    }
    if (bLogEnter)
        LOG_WRITE(sFunction, 0, "enter, iChannel = %d", iChannel);
    MyVideoChannel* pChannel = GetChannel(iChannel);
    bool bResult = false;
    // fCall can be captured by reference only because Invoke blocks until the lambda has run; a
    // queued call that returned early would need a copy.
    if (pChannel != nullptr)
        bResult = m_oSignalThread->Invoke([pChannel, &fCall] { return fCall(pChannel); });
    if (bLogEnter)
        LOG_WRITE(sFunction, 0, "leave, iChannel = %d", iChannel);
    return bResult;
}

bool MyVideoEngine::StopSendChannel(int iChannel)
{
    return RunOnChannel("MyVideoEngine::StopSendChannel", iChannel, true,
                        [](MyVideoChannel* p) { return p->StopChannel(); });
}

bool MyVideoEngine::StartReceiveChannel(int iChannel)
{
    // A receive channel has no camera, so the capture is null. StartSendChannel uses the same
    // StartChannel with a real one.
    return RunOnChannel("MyVideoEngine::StartReceiveChannel", iChannel, true,
                        [](MyVideoChannel* p) { return p->StartChannel(nullptr); });
}

bool MyVideoEngine::StopReceiveChannel(int iChannel)
{
    return RunOnChannel("MyVideoEngine::StopReceiveChannel", iChannel, true,
                        [](MyVideoChannel* p) { return p->StopChannel(); });
}

// With bCapture set, iChannel is a capture id and the user sees the camera picture directly from
// the capture; otherwise it is a channel id.
bool MyVideoEngine::StartRenderChannel(int iUserId, int iChannel, bool bCapture)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::StartRenderChannel", "iChannel", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StartRenderChannel", 0, "enter, iChannel = %d", iChannel);
    bool bResult = false;
    MyVideoChannel* pChannel = bCapture ? nullptr : GetChannel(iChannel);
    MyVideoCapture* pCapture = bCapture ? GetCapture(iChannel) : nullptr;
    // The range check guards the index into m_vRenderers. At most one of the two pointers can be
    // set, as bCapture decides which table is searched.
    if (iUserId >= 0 && iUserId < MAX_USER && (pChannel != nullptr || pCapture != nullptr)) {
        // A reference, so a renderer made below lands in the table. It is built on first use and
        // then reused for this user, whichever source it is attached to.
        std::shared_ptr<MyVideoRenderer>& oSlot = m_vRenderers[size_t(iUserId)];
        if (!oSlot)
            oSlot = std::make_shared<MyVideoRenderer>(iUserId, m_oCallback);
        // The lambda gets its own shared reference, so the renderer lives through the call
        // whatever happens to the slot.
        std::shared_ptr<MyVideoRenderer> oRenderer = oSlot;
        bResult = m_oSignalThread->Invoke([pChannel, pCapture, oRenderer] {
            return pCapture != nullptr ? pCapture->AddRenderer(oRenderer) : pChannel->SetRenderer(oRenderer);
        });
    }
    LOG_WRITE("MyVideoEngine::StartRenderChannel", 0, "leave, iChannel= %d", iChannel);
    return bResult;
}

// Only the capture case does any work. For a channel the result is true without even a lookup.
bool MyVideoEngine::StopRenderChannel(int iUserId, int iChannel, bool bCapture)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::StopRenderChannel", "iChannel", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopRenderChannel", 0, "enter, iChannel = %d", iChannel);
    // A channel's renderer stays in its slot and on the channel.
    bool bResult = true;
    if (bCapture) {
        MyVideoCapture* pCapture = GetCapture(iChannel);
        bResult = false;
        // The renderer must already exist: stopping a user who was never started gives false. It
        // stays in its slot after removal, ready for the next StartRenderChannel.
        if (pCapture != nullptr && iUserId >= 0 && iUserId < MAX_USER && m_vRenderers[size_t(iUserId)]) {
            std::shared_ptr<MyVideoRenderer> oRenderer = m_vRenderers[size_t(iUserId)];
            bResult = m_oSignalThread->Invoke([pCapture, oRenderer] { return pCapture->RemoveRenderer(oRenderer); });
        }
    }
    LOG_WRITE("MyVideoEngine::StopRenderChannel", 0, "leave, iChannel= %d", iChannel);
    return bResult;
}

bool MyVideoEngine::SendKeyFrame(int iChannel)
{
    return RunOnChannel("MyVideoEngine::SendKeyFrame", iChannel, true,
                        [](MyVideoChannel* p) { return p->SendKeyFrame(); });
}

bool MyVideoEngine::RequestKeyFrame(int iChannel)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::RequestKeyFrame", "iChannel", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::RequestKeyFrame", 0, "enter, iChannel = %d", iChannel);
    MyVideoChannel* pChannel = GetChannel(iChannel);
    // Called directly on the calling thread, unlike SendKeyFrame, so it does not wait for its turn
    // on the signal thread. An unknown id gives false.
    const bool bResult = pChannel != nullptr && pChannel->RequestKeyFrame();
    LOG_WRITE("MyVideoEngine::RequestKeyFrame", 0, "leave, iChannel = %d", iChannel);
    return bResult;
}

bool MyVideoEngine::ReceivedRTPPacket(int iChannel, const uint8_t* sData, int iLength)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::ReceivedRTPPacket", "iChannel", iChannel);
        return false;
    }
    MyVideoChannel* pChannel = GetChannel(iChannel);
    if (pChannel == nullptr)
        return false;
    // The data is passed by pointer, not copied, which works because Invoke returns only after
    // ReceivePacket is done. Its result is dropped: true below means the packet was handed to a
    // channel, not that the channel accepted it.
    m_oSignalThread->Invoke([pChannel, sData, iLength] { return pChannel->ReceivePacket(true, sData, iLength); });
    return true;
}

bool MyVideoEngine::ReceivedRTCPPacket(int iChannel, const uint8_t* sData, int iLength)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::ReceivedRTCPPacket", "iChannel", iChannel);
        return false;
    }
    MyVideoChannel* pChannel = GetChannel(iChannel);
    if (pChannel == nullptr)
        return false;
    // The false flag marks the data as RTCP; otherwise this is the same path as for RTP packets.
    m_oSignalThread->Invoke([pChannel, sData, iLength] { return pChannel->ReceivePacket(false, sData, iLength); });
    return true;
}

// With bGet the three pointers are outputs, written only after the codec was read; without it they
// are inputs. All three are required in both cases.
bool MyVideoEngine::AdjustSendCodec(int iChannel, int* iWidth, int* iHeight, int* iFrameRate, bool bGet)
{
    if (!m_bInitialized) {
        LogNotInitialized("MyVideoEngine::AdjustSendCodec", "iChannel", iChannel);
        return false;
    }
    MyVideoChannel* pChannel = GetChannel(iChannel);
    if (pChannel == nullptr || iWidth == nullptr || iHeight == nullptr || iFrameRate == nullptr)
        return false;
    VideoCodec uCodec;
    // The current codec is read in the set case too, so that its payload type, name and bit-rate
    // parameters carry over and only size and frame rate change.
    if (!m_oSignalThread->Invoke([pChannel, &uCodec] { return pChannel->GetSendCodec(&uCodec); }))
        return false;
    if (bGet) {
        *iWidth = uCodec.m_iWidth;
        *iHeight = uCodec.m_iHeight;
        *iFrameRate = uCodec.m_iFrameRate;
        return true;
    }
    uCodec.m_iWidth = *iWidth;
    uCodec.m_iHeight = *iHeight;
    uCodec.m_iFrameRate = *iFrameRate;
    MyVideoChannel::SendParameters uParameters;
    // The same order as in SetupSendChannel, video codec first. Here the list goes through
    // SetSendParameters on the signal thread rather than just into the store.
    uParameters.m_vCodecs = {uCodec, m_uREDCodec, m_uULPFECCodec};
    return m_oSignalThread->Invoke([pChannel, uParameters] { return pChannel->SetSendParameters(uParameters); });
}
