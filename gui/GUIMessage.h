#pragma once

#include <atomic>
#include <cstdint>

class InboundQueue;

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

// The process-wide queue of GUIMessage pointers.
extern InboundQueue g_oGUIMessageQueue;
// Ends the GUI message thread's loop when set (the GUI layer's shutdown sets it).
extern std::atomic<bool> g_bStopGUIMessageHandler;

// A NUL-terminated heap copy (new[]) of a text, for message payloads; null for null.
char* CopyGUIText(const char* sText);

// Frees what a message's value and data point to, by message id: the one place that knows
// which messages carry a heap text (alerts 5077 and the like), a record of this layer (chat
// 5111, audio device 5069/5070), the webcam name list (5115, a std::vector<std::string>) or a
// viewer copy in the data (5101, 5102), and which carry plain numbers. A front end hands
// every message whose payload it does not keep to this after looking at it (the default
// VGUIInterface::OnGUIMessage does so). Records of the layers above (file transfer offers and
// listings) are not known here: their front end frees them.
void ReleaseGUIMessagePayload(int iMessageId, intptr_t iValue, char* pData);

// GUI message ids that carry names in the code.
enum GUIMessageId : int {
    VLoginDialog_LOGIN_FAILED_PhysicalGUI = 5040,
    VLoginDialog_LIST_SCHEDULED_MEETING_PhysicalGUI = 5042,
    VLoginDialog_SCHEDULE_MEETING_PhysicalGUI = 5043,
    VLoginDialog_LIST_CONTACT_PhysicalGUI = 5044,
    VLoginDialog_HOST_MEETING_PhysicalGUI = 5045,
    VLoginDialog_SELECT_MEETING_HOST_PhysicalGUI = 5046,
    VLoginDialog_LIST_ACTIVE_MEETING_PhysicalGUI = 5048,
    VJoinMeetingDialog_MEETING_JOINED_PhysicalGUI = 5052,
    VFileTransferDialog_FILE_OFFERED_PhysicalGUI = 5053,
    VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI = 5054,
    VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI = 5055,
    VFileTransferDialog_PREPARING_FILE_TRANSFER_PhysicalGUI = 5056,
    VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI = 5057,
    VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI = 5058,
    VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI = 5060,
    VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI = 5061,
    VLoginDialog_LOGIN_SUCCEEDED_PhysicalGUI = 5064,
    VLoginDialog_LOGIN_CANCELED_PhysicalGUI = 5065,
    VJoinMeetingDialog_JOIN_FAILED_PhysicalGUI = 5071,
    VJoinMeetingDialog_JOIN_SUCCEEDED_PhysicalGUI = 5072,
    VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI = 5073,
    VJoinMeetingDialog_MEETING_NOT_STARTED_PhysicalGUI = 5074,
    VJoinMeetingDialog_ATTENDEE_EMAIL_REQUIRED_PhysicalGUI = 5075,
    VirtualGUI_SILENT_CLOSE_PhysicalGUI = 5083,
    VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI = 5116,
    ClientController_START_TO_PRESENT_PhysicalGUI = 5122,
    ClientController_START_TO_VIEW_PhysicalGUI = 5123,
    VAttendeeControlDialog_CHAT_SENT_PhysicalGUI = 5124,
    VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog = 5132,
    VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI = 5138,
    VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI = 5146,
    PresenterProcessor_PRESENTER_READY_ROUTER_PhysicalGUI = 5158,
    ClientController_ALLOW_ANNOTATION_PhysicalGUI = 5162,
    ClientController_DISABLE_ANNOTATION_PhysicalGUI = 5163,
    GUIRecorder_RECORDING_SAVED_PhysicalGUI = 5166,
    ClientController_DISPLAY_AUDIO_MODE_SELECTION_PhysicalGUI = 5167,
    ClientController_REMOVE_AUDIO_MODE_SELECTION_PhysicalGUI = 5168,
    VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI = 5171,
    ClientController_START_RECORDING_PhysicalGUI = 5172,
    VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI = 5176,
    ClientController_SET_SETTING_PhysicalGUI = 5179,
};
