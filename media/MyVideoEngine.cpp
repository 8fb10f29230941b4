/*
 * Keeps the book of the video channels: their numbers, codecs, bit rates and sending state. Init
 * fills the codec table and starts the signal thread; until it has succeeded the channel and
 * capture operations return false. CreateChannel hands out a number, a set-up call then fills that
 * channel's state, and DeleteChannel drops it. Set-up, deletion and codec changes run lambdas on
 * the signal thread through Invoke, and these hold raw pointers into m_mChannels, so a channel
 * must stay in the map until Invoke has returned.
 */
#include "media/MyVideoEngine.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "media/MyVideoEngineCallback.h"
#include "media/VideoCodecSetting.h"
#include "media/VideoSignalThread.h"
#include "support/MyLog.h"

namespace {

// Sets just the payload type and the name; size, frame rate and parameters keep their defaults
// until SetupSendChannel fills them in on a channel's copy.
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

} // namespace

MyVideoEngine::MyVideoEngine() = default;

MyVideoEngine::~MyVideoEngine()
{
    // The owner deletes channels and captures first; what is left is only forgotten.
    m_mChannels.clear();
    // There is no thread object if Init was never called.
    if (m_oSignalThread)
        m_oSignalThread->Stop();
}

// The codecs the media engine offers, in its order. No H.264 here, and the RTX entry of the
// media engine is not used by the channels.
std::vector<MyVideoEngine::VideoCodec> MyVideoEngine::DefaultCodecList()
{
    return {MakeCodec(VP8_PAYLOAD_TYPE, "VP8"), MakeCodec(VP9_PAYLOAD_TYPE, "VP9"), MakeCodec(116, "rtx"),
            MakeCodec(RED_PAYLOAD_TYPE, "red"), MakeCodec(ULPFEC_PAYLOAD_TYPE, "ulpfec")};
}

bool MyVideoEngine::Init(MyVideoEngineCallback* oCallback)
{
    // All four entries are reset first, so a repeated Init keeps nothing from the previous table,
    // and a codec absent from the list stays a default one.
    m_uVP8Codec = m_uVP9Codec = m_uREDCodec = m_uULPFECCodec = VideoCodec();
    for (const VideoCodec& uCodec : DefaultCodecList()) {
        // Entries are recognised by payload type, not by name or position, so the order of the
        // list does not matter here.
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

    // The thread object is made once and kept, so an Init repeated after a failed start tries the
    // same object again.
    if (!m_oSignalThread)
        m_oSignalThread = std::make_unique<VideoSignalThread>();
    if (!m_oSignalThread->Start()) {
        // errno is copied at once, because the logging that follows may change it.
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoEngine::Init", 3, "m_oSignalThread.Start() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    // Not built yet: the media library's own trace filter (warnings with trace bit 0x80000)
    // comes with the live engine; the engine's trace reaches the callback through Print.
    m_oCallback = oCallback;
    // Set only after the thread has started. The methods that test this flag rely on it to use
    // m_oSignalThread without a null check.
    m_bInitialized = true;
    return true;
}

bool MyVideoEngine::IsSignalThreadRunning() const
{
    // May be asked before Init, when there is no thread object yet, hence the null test.
    return m_oSignalThread && m_oSignalThread->IsRunningLoop();
}

// The length is not passed on, so sMessage must end with a zero character. Text that arrives while
// no callback is set is dropped.
void MyVideoEngine::Print(int iLevel, const char* sMessage, int iLength)
{
    if (m_oCallback != nullptr && sMessage != nullptr)
        m_oCallback->TraceText(sMessage);
}

// Adds an empty channel and returns its number in iChannel, which is left unwritten on failure.
// The direction given by bSend is stored at creation; IsSending and AdjustSendCodec later pass
// over or refuse channels made for receiving.
bool MyVideoEngine::CreateChannel(int& iChannel, bool bSend)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::CreateChannel", 2, "m_bInitialized is false");
        return false;
    }
    auto uChannel = std::make_unique<ChannelState>();
    uChannel->m_bSend = bSend;
    // Numbers count upwards and DeleteChannel gives none back, so an old number does not come to
    // mean a newer channel.
    iChannel = m_iNextChannelId++;
    m_mChannels[iChannel] = std::move(uChannel);
    return true;
}

bool MyVideoEngine::DeleteChannel(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::DeleteChannel", 2, "m_bInitialized is false");
        return false;
    }
    auto it = m_mChannels.find(iChannel);
    // An unknown number counts as already deleted, so deleting twice is not an error.
    if (it == m_mChannels.end())
        return true;
    ChannelState* pChannel = it->second.get();
    // The flags are cleared on the signal thread, and Invoke has to be finished before the erase
    // below, which frees the state pChannel points to.
    m_oSignalThread->Invoke([pChannel] {
        pChannel->m_bSending = false;
        pChannel->m_bSetUp = false;
        return true;
    });
    m_mChannels.erase(it);
    return true;
}

// Stores the feed, the bit rates and the codec list of a channel. The channel must exist and
// uSetting must not be null, otherwise the result is false. With bUpdate the identity of the
// stream (feed, SSRC) stays as it was, and the bit rates and the codec are replaced.
bool MyVideoEngine::SetupSendChannel(int iSendChannel, int iCameraFeedId, int iSSRC, int iCodecIndex,
                                     const VideoCodecSetting* uSetting, bool bUpdate)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::SetupSendChannel", 2, "m_bInitialized is false");
        return false;
    }
    LOG_WRITE("MyVideoEngine::SetupSendChannel", 0, "enter, iSendChannel = %d, iCameraFeedId = %d, bUpdate = %s",
              iSendChannel, iCameraFeedId, BoolText(bUpdate));
    auto it = m_mChannels.find(iSendChannel);
    if (it == m_mChannels.end() || uSetting == nullptr)
        return false;
    ChannelState* pChannel = it->second.get();
    // The lambda captures this copy by value, so it does not depend on the caller's setting
    // object.
    const VideoCodecSetting uCopy = *uSetting;
    const bool bResult = m_oSignalThread->Invoke([pChannel, iCameraFeedId, iSSRC, uCopy, bUpdate] {
        if (!bUpdate) {
            pChannel->m_iCameraFeedId = iCameraFeedId;
            pChannel->m_iSSRC = iSSRC;
            // A sending channel has no remote user; -1 replaces one left by an earlier receive
            // set-up.
            pChannel->m_iReceiveUserId = -1;
        }
        // The channel keeps its rates a thousand times larger than the setting: 500 in the setting
        // becomes 500000 here, while the codec parameters further down keep the plain 500.
        pChannel->m_iMinBitRate = uCopy.m_iMinBitRate * 1000;
        pChannel->m_iStartBitRate = uCopy.m_iStartBitRate * 1000;
        pChannel->m_iMaxBitRate = uCopy.m_iMaxBitRate * 1000;
        pChannel->m_bSetUp = true;
        return true;
    });
    if (!bResult) {
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoEngine::SetupSendChannel", 2,
                  bUpdate ? "m_oSignalThread.Invoke() failed, iErrorCode = %d, sError = %s"
                          : "!bUpdate: m_oSignalThread.Invoke() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    // Index 0 picks VP8 and 1 picks VP9; any other index gives a default codec. It is a copy, so
    // the size and rates written below do not reach the engine's table or other channels.
    VideoCodec uSendCodec = iCodecIndex == 0 ? m_uVP8Codec : iCodecIndex == 1 ? m_uVP9Codec : VideoCodec();
    uSendCodec.m_iWidth = uCopy.m_iWidth;
    uSendCodec.m_iHeight = uCopy.m_iHeight;
    uSendCodec.m_iFrameRate = uCopy.m_iFrameRate;
    // These parameters are in kilobits per second, the unit WebRTC uses for them, so the setting's
    // values go in unscaled.
    uSendCodec.m_mParams["x-google-max-bitrate"] = uCopy.m_iMaxBitRate;
    uSendCodec.m_mParams["x-google-min-bitrate"] = uCopy.m_iMinBitRate;
    uSendCodec.m_mParams["x-google-start-bitrate"] = uCopy.m_iStartBitRate;
    pChannel->m_uSendCodec = uSendCodec;
    // The video codec comes first, followed by the two entries for redundancy and error
    // correction. AdjustSendCodec rebuilds the list in the same order.
    pChannel->m_vCodecs = {uSendCodec, m_uREDCodec, m_uULPFECCodec};
    LOG_WRITE("MyVideoEngine::SetupSendChannel", 0, "leave");
    return true;
}

// Stores whose stream a channel receives. In contrast to SetupSendChannel, feed, SSRC and user are
// overwritten on an update too, so a caller must pass all of them each time; bUpdate only protects
// the bit rates.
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
    auto it = m_mChannels.find(iReceiveChannel);
    if (it == m_mChannels.end())
        return false;
    ChannelState* pChannel = it->second.get();
    const bool bResult = m_oSignalThread->Invoke([pChannel, iCameraFeedId, iSSRC, iReceiveUserId, bUpdate] {
        pChannel->m_iCameraFeedId = iCameraFeedId;
        pChannel->m_iSSRC = iSSRC;
        pChannel->m_iReceiveUserId = iReceiveUserId;
        if (!bUpdate) {
            // A first set-up gives fixed starting rates, in the same scale as the sending side:
            // 300000 here matches a setting of 300 there.
            pChannel->m_iMinBitRate = 0;
            pChannel->m_iStartBitRate = 300000;
            pChannel->m_iMaxBitRate = -1;
        }
        pChannel->m_bSetUp = true;
        return true;
    });
    if (!bResult) {
        const int iErrorCode = errno;
        LOG_WRITE("MyVideoEngine::SetupReceiveChannel", 2,
                  bUpdate ? "m_oSignalThread.Invoke() failed, iErrorCode = %d, sError = %s"
                          : "!bUpdate: m_oSignalThread.Invoke() failed, iErrorCode = %d, sError = %s",
                  iErrorCode, std::strerror(iErrorCode));
        return false;
    }
    // The sender chooses between VP8 and VP9, so a receiver lists both, with VP8 first.
    pChannel->m_vCodecs = {m_uVP8Codec, m_uVP9Codec, m_uREDCodec, m_uULPFECCodec};
    LOG_WRITE("MyVideoEngine::SetupReceiveChannel", 0, "leave");
    return true;
}

// Copies the whole state, so the caller holds a snapshot that later changes do not touch and that
// outlives the channel. It needs no test of m_bInitialized: before Init there are no channels, so
// the search fails. uState is unchanged when the result is false.
bool MyVideoEngine::GetChannelState(int iChannel, ChannelState& uState)
{
    auto it = m_mChannels.find(iChannel);
    if (it == m_mChannels.end())
        return false;
    uState = *it->second;
    return true;
}

// Not supported on Linux yet: camera enumeration comes with the capture layer; the list is
// empty.
bool MyVideoEngine::GetVideoDeviceList(std::vector<VideoDevice>& vDevices)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 2, "m_bInitialized is false");
        return false;
    }
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "enter");
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "%d video devices", 0);
    LOG_WRITE("MyVideoEngine::GetVideoDeviceList", 0, "leave");
    return true;
}

// Not supported on Linux yet: camera capture.
bool MyVideoEngine::CreateCaptureDevice(int& iCaptureId, const VideoDevice& uDevice)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::CreateCaptureDevice", 2, "m_bInitialized is false");
        return false;
    }
    // iCaptureId is not written, so the caller must not use it after this result.
    LOG_WRITE("MyVideoEngine::CreateCaptureDevice", 2, "no capture device support: %s", uDevice.first.c_str());
    return false;
}

// Any number is accepted, since CreateCaptureDevice hands out none and there is nothing to free.
bool MyVideoEngine::DeleteCaptureDevice(int iCaptureId)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::DeleteCaptureDevice", 2, "m_bInitialized is false, iCaptureId = %d", iCaptureId);
        return false;
    }
    return true;
}

bool MyVideoEngine::StartCapture(int iCaptureId, int iWidth, int iHeight, int64_t lFrameInterval)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StartCapture", 2, "m_bInitialized is false, iCaptureId = %d", iCaptureId);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StartCapture", 0, "enter");
    LOG_WRITE("MyVideoEngine::StartCapture", 0, "leave");
    return false;
}

// Stopping succeeds for any number once the engine is initialised, even though StartCapture
// reports failure, so a caller's clean-up can go through without tracking what was started.
bool MyVideoEngine::StopCapture(int iCaptureId)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StopCapture", 2, "m_bInitialized is false, iCaptureId = %d", iCaptureId);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopCapture", 0, "enter");
    LOG_WRITE("MyVideoEngine::StopCapture", 0, "leave, bReturn = %d", 1);
    return true;
}

bool MyVideoEngine::IsSending()
{
    if (!m_bInitialized)
        return false;
    // One sending channel is enough. The direction is tested as well, so a receiving channel
    // cannot make the answer true.
    for (const auto& uEntry : m_mChannels)
        if (uEntry.second->m_bSend && uEntry.second->m_bSending)
            return true;
    return false;
}

// Not supported on Linux yet: the RTP transport of the live engine. The channel operations
// below check their arguments as the live engine does and then report failure.
bool MyVideoEngine::StartSendChannel(int iCaptureId, int iChannel)
{
    if (!m_bInitialized)
        return false;
    LOG_WRITE("MyVideoEngine::StartSendChannel", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::StartSendChannel", 0, "leave, iChannel = %d", iChannel);
    return false;
}

// Clears the sending flag and keeps the channel and its set-up. Stopping a channel that is already
// stopped returns true, but an unknown number returns false, where DeleteChannel would return
// true.
bool MyVideoEngine::StopSendChannel(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StopSendChannel", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopSendChannel", 0, "enter, iChannel = %d", iChannel);
    auto it = m_mChannels.find(iChannel);
    const bool bResult = it != m_mChannels.end();
    if (bResult)
        it->second->m_bSending = false;
    LOG_WRITE("MyVideoEngine::StopSendChannel", 0, "leave, iChannel = %d", iChannel);
    return bResult;
}

bool MyVideoEngine::StartReceiveChannel(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StartReceiveChannel", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StartReceiveChannel", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::StartReceiveChannel", 0, "leave, iChannel = %d", iChannel);
    return false;
}

bool MyVideoEngine::StopReceiveChannel(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StopReceiveChannel", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopReceiveChannel", 0, "enter, iChannel = %d", iChannel);
    // The result only says whether the channel exists. No field of its state is changed, so its
    // set-up remains for a later start.
    const bool bResult = IsChannelKnown(iChannel);
    LOG_WRITE("MyVideoEngine::StopReceiveChannel", 0, "leave, iChannel = %d", iChannel);
    return bResult;
}

bool MyVideoEngine::StartRenderChannel(int iUserId, int iChannel, bool bCapture)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StartRenderChannel", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StartRenderChannel", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::StartRenderChannel", 0, "leave, iChannel= %d", iChannel);
    return false;
}

bool MyVideoEngine::StopRenderChannel(int iUserId, int iChannel, bool bCapture)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::StopRenderChannel", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::StopRenderChannel", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::StopRenderChannel", 0, "leave, iChannel= %d", iChannel);
    // A channel's renderer stays in its slot; without a capture layer there is nothing to
    // remove from a capture either.
    return true;
}

// The result is false before and after Init alike; only the log tells the two cases apart.
bool MyVideoEngine::SendKeyFrame(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::SendKeyFrame", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::SendKeyFrame", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::SendKeyFrame", 0, "leave, iChannel = %d", iChannel);
    return false;
}

bool MyVideoEngine::RequestKeyFrame(int iChannel)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::RequestKeyFrame", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    LOG_WRITE("MyVideoEngine::RequestKeyFrame", 0, "enter, iChannel = %d", iChannel);
    LOG_WRITE("MyVideoEngine::RequestKeyFrame", 0, "leave, iChannel = %d", iChannel);
    return false;
}

bool MyVideoEngine::ReceivedRTPPacket(int iChannel, const uint8_t* sData, int iLength)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::ReceivedRTPPacket", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    // After Init a packet is refused without a log line, so a steady stream of packets does not
    // flood the log.
    return false;
}

bool MyVideoEngine::ReceivedRTCPPacket(int iChannel, const uint8_t* sData, int iLength)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::ReceivedRTCPPacket", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    return false;
}

// Reads (bGet) or replaces the size and frame rate of a sending channel. All three pointers must
// be set in both directions: they are outputs when reading and inputs when writing. The result is
// false for an unknown or receiving channel and for one whose send codec is still empty.
bool MyVideoEngine::AdjustSendCodec(int iChannel, int* iWidth, int* iHeight, int* iFrameRate, bool bGet)
{
    if (!m_bInitialized) {
        LOG_WRITE("MyVideoEngine::AdjustSendCodec", 2, "m_bInitialized is false, iChannel = %d", iChannel);
        return false;
    }
    auto it = m_mChannels.find(iChannel);
    if (it == m_mChannels.end() || iWidth == nullptr || iHeight == nullptr || iFrameRate == nullptr)
        return false;
    ChannelState* pChannel = it->second.get();
    VideoCodec uCodec;
    // uCodec is captured by reference, which works only because Invoke returns after the lambda
    // has run. The lambda's own false comes back as Invoke's result, so a refusal and a failed
    // call end the same way.
    if (!m_oSignalThread->Invoke([pChannel, &uCodec] {
            if (!pChannel->m_bSend || pChannel->m_uSendCodec.IsEmpty())
                return false;
            uCodec = pChannel->m_uSendCodec;
            return true;
        }))
        return false;
    if (bGet) {
        *iWidth = uCodec.m_iWidth;
        *iHeight = uCodec.m_iHeight;
        *iFrameRate = uCodec.m_iFrameRate;
        return true;
    }
    // The change starts from the codec just read, so payload type, name and bit rate parameters
    // survive: setting 320 x 240 at 15 alters those three numbers and nothing else.
    uCodec.m_iWidth = *iWidth;
    uCodec.m_iHeight = *iHeight;
    uCodec.m_iFrameRate = *iFrameRate;
    // Copies for the lambda, so that it does not reach into the engine's own members from the
    // signal thread.
    const VideoCodec uRED = m_uREDCodec;
    const VideoCodec uULPFEC = m_uULPFECCodec;
    return m_oSignalThread->Invoke([pChannel, uCodec, uRED, uULPFEC] {
        pChannel->m_uSendCodec = uCodec;
        // The list holds its own copy of the codec, so it is rebuilt together with m_uSendCodec;
        // otherwise its first entry would keep the old size.
        pChannel->m_vCodecs = {uCodec, uRED, uULPFEC};
        return true;
    });
}
