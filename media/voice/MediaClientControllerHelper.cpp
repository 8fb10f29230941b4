/*
 * Carries out device volume requests on a thread of its own, so a slow device call does not hold
 * up the thread that queued it. Run takes packets in batches from one process-wide queue and hands
 * them to ProcessItem, which sets a volume on the inbound engine or reads one and reports it
 * through a callback. Packets and reports carry the volume multiplied by 256, while the engine
 * works with the plain value.
 */
#include "media/voice/MediaClientControllerHelper.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/MediaPacket.h"
#include "media/voice/VoiceEngineWrapper.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyLog.h"
#include "support/TraceBits.h"

namespace {

constexpr const char* kHelper = "MediaClientControllerHelper::Run()";

// The length is bounded by the array because the text may fill it with no terminating zero; text
// without a leading number gives 0.
int PacketNumber(const MediaPacket& o) { return std::atoi(std::string(o.m_sText, strnlen(o.m_sText, sizeof(o.m_sText))).c_str()); }

}  // namespace

std::atomic<MediaPacketQueue*> g_oMediaClientHelperQueue{nullptr};

MediaClientControllerHelper::MediaClientControllerHelper(VoiceEngineWrapper* oInboundVoice) : m_oInboundVoice(oInboundVoice)
{
    m_bTimeCritical = false;
    if (g_oMediaClientHelperQueue.load() == nullptr) {
        // Made once and kept: producers may hold it while a later helper starts.
        static MediaPacketQueue s_oQueue;
        MediaPacketQueue* pExpected = nullptr;
        // If another thread has published the queue since the load above, the exchange fails and
        // leaves that pointer in place.
        g_oMediaClientHelperQueue.compare_exchange_strong(pExpected, &s_oQueue);
    }
}

MediaClientControllerHelper::~MediaClientControllerHelper()
{
    // The thread uses the raw engine pointer, so it is joined here before the members go; the
    // engine itself is not deleted.
    if (IsStarted()) {
        RequestStop();
        Join();
    }
}

void MediaClientControllerHelper::RequestStop()
{
    // Set before the signal, so that the woken loop finds the flag already true.
    m_bStop = true;
    if (MediaPacketQueue* oQueue = g_oMediaClientHelperQueue.load())
        oQueue->Signal();
}

void MediaClientControllerHelper::Run()
{
    MediaPacketQueue* oQueue = g_oMediaClientHelperQueue.load();
    while (!m_bStop && oQueue != nullptr) {
        if (!oQueue->HasItems())
            oQueue->Wait();
        // Every item is freed with the list; after a stop request none is handled.
        std::unique_ptr<MediaPacketQueue::ItemList> oList = oQueue->TakeAll();
        if (!oList)
            continue;
        // Read once per batch: a stop that arrives while the items below are being handled takes
        // effect only after the last of them.
        const bool bStop = m_bStop;
        if (bStop)
            break;
        for (const OwnedMediaPacket& o : *oList)
            ProcessItem(*o);
    }
}

void MediaClientControllerHelper::ProcessItem(const MediaPacket& uPacket)
{
    const MediaPacket* o = &uPacket;
    VoiceEngineWrapper* e = m_oInboundVoice;
    const bool bTraced = (ClientBase::m_iTraceLevel & TraceBit::HEART_BEATS) != 0;
    switch (o->m_iCommand) {
    case SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE:
    case SELF_SET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE:
        // Integer division drops the remainder: "25700" sets 100, and so does "25855".
        if (e != nullptr)
            e->SetDeviceVolume(o->m_iCommand == SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE,
                               PacketNumber(*o) / 256, true);
        break;
    case SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE:
    case SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE: {
        const bool bMic = o->m_iCommand == SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE;
        if (bTraced)
            LOG_WRITE(kHelper, 0, "%s : m_hTotalLength = %d, m_hFromUserId = %d",
                      bMic ? "SELF_GET_MIC_DEVICE_CONTROL_VOLUME_VALUE" : "SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE",
                      o->m_hTotalLength, int(o->m_hFromUserId));
        if (e == nullptr)
            break;
        int iVolume = 0;
        // A failed read is still reported, with the marker value scaled by 256 like a real volume.
        if (!e->GetDeviceVolume(bMic, iVolume))
            iVolume = UNREADABLE_VOLUME;
        const AudioDeviceInfo uDevice = bMic ? e->GetCurrentMic() : e->GetCurrentSpeaker();
        if (ReportVolumeFunction pReport = m_pReportVolume.load())
            pReport(uDevice.m_sName, uDevice.m_sUid, bMic, iVolume * 256);
        break;
    }
    default:
        break;
    }
}
