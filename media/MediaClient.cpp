/*
 * Gives the media client its shared inbound queue and joins its thread on destruction.
 */
#include "media/MediaClient.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

#include "media/MediaClientController.h"
#include "media/MediaPacket.h"
#include "media/UDPQueues.h"
#include "media/VoiceEngineHooks.h"
#include "support/ClientBase.h"
#include "support/InboundQueue.h"
#include "support/MyConfigure.h"
#include "support/MyLog.h"

MediaClient::MediaClient()
{
    if (g_oMediaClientQueue.load() == nullptr) {
        static InboundQueue s_oQueue;
        InboundQueue* pExpected = nullptr;
        // The exchange succeeds just while the pointer is still null, so a queue installed in the
        // meantime stays; the static one outlives every client.
        g_oMediaClientQueue.compare_exchange_strong(pExpected, &s_oQueue);
    }
}

MediaClient::~MediaClient()
{
    if (IsStarted())
        Join();
}

void MediaClient::Initialize() {}

void MediaClient::Run() {}

void MediaClient::StopAll() {}
