#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/GUICommands.h"
#include "support/InboundQueueFwd.h"

// One queued GUI message {id, value, data}. The value may carry a pointer to a heap record or
// text, hence intptr_t. The relay deletes only this record; what value and data point to
// belongs to the front end once delivered, which frees it with ReleaseGUIMessagePayload
// (or itself, when it keeps it).
struct GUIMessage {
    int m_iMessageId = 0;
    intptr_t m_iValue = 0;
    char* m_pData = nullptr;
};

// Queues one GUI message for the GUI message thread. Never blocks beyond the queue's lock and
// never calls the front end on the poster's thread; safe from any thread at any time, also
// before the GUI layer exists (the queue lives for the whole process). Always returns 0.
int PostGUIMessage(int iMessageId, intptr_t iValue, char* pData);

// GUI message 5108's value: the meetings whose clients answered a print bridge query, each
// with the answering bridge's address.
using PrintBridgeAnswers = std::map<uint32_t, std::string>;

// Frees a message no front end saw, together with its payload (ReleaseGUIMessagePayload).
// The relay frees a delivered message's record only: its payload is the front end's then.
struct UndeliveredGUIMessage {
    void operator()(GUIMessage* pMessage) const;
};
using OwnedGUIMessage = std::unique_ptr<GUIMessage, UndeliveredGUIMessage>;
using GUIMessageQueue = InboundQueue<GUIMessage, UndeliveredGUIMessage>;

// The process-wide queue of GUI messages. Messages still queued when the process ends are
// freed with their payloads.
extern GUIMessageQueue g_oGUIMessageQueue;
// Ends the GUI message thread's loop when set (the GUI layer's shutdown sets it).
extern std::atomic<bool> g_bStopGUIMessageHandler;

// A NUL-terminated heap copy (new[]) of a text, for message payloads; null for null.
char* CopyGUIText(const char* sText);

// Frees what a message's value and data point to, by message id: the one place that knows
// which messages carry a heap text (alerts 5077 and the like, a setting 5179, the PBX timeout's
// text in the data 5126), a record of this layer (chat 5111, audio device 5069/5070 with the
// device uid in the data), the webcam name list (5115, a std::vector<std::string>), a viewer
// copy in the data (5101, 5102), a remote print job (5171, a PrintJob in the data) or the print
// bridges' answers (5108, a PrintBridgeAnswers), and which carry plain numbers. Messages whose
// payload is a record of a layer above (file transfer offers, listings, progress) are freed by
// the release that layer registers. A front end hands every message whose payload it does not
// keep to this after looking at it (the default VGUIInterface::OnGUIMessage does so), and so
// does every poster that finds no GUI layer to post to.
void ReleaseGUIMessagePayload(int iMessageId, intptr_t iValue, char* pData);

// How a layer above this one frees the payload of a message id of its own: the value and data
// as posted. Registered at that layer's start (once, before it posts); null unregisters.
using GUIMessagePayloadRelease = void (*)(intptr_t iValue, char* pData);
void RegisterGUIMessagePayloadRelease(int iMessageId, GUIMessagePayloadRelease pRelease);
