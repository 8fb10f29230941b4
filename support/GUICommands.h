#pragma once

// The numbers every layer uses to talk to the GUI layer: the GUI::Execute command codes and
// the GUI message ids. They live here, below every user, so that the video client, the
// client core, the facade and the GUI layer all name the same number the same way.
// ClientBase::ExecuteGUI and ClientBase::PostToGUI carry them upward from layers that may not
// include the GUI layer.
//
// Where the system gives a number a name, that name is used; the others are named after what
// they do here. Numbers whose meaning belongs to the front end alone (the GUI layer only
// passes them on) are named by number.

// GUI::Execute command codes (0 to 74). The argument each takes is described at
// GUI::Execute.
namespace GUICommand {
enum : int {
    PAUSE_BUTTON_ON = 0,
    SHARE_BUTTON_ON = 1,
    ASSIGNED_TO_BE_PRESENTER = 2,
    SET_COLOR_LEVEL = 3,
    PRESENTER_NOTICE_TEXT = 4,
    NOTICE_5 = 5,
    NOTICE_6 = 6,
    ASK_JOIN_CHOICE = 7,
    SHOW_ALERT = 8,
    NOTHING_9 = 9,
    OPEN_ADDRESS_AND_EXIT = 10,
    FORCE_REBOOT = 11,
    START_GD_SERVICE = 12,
    SHOW_CONTENT_ALERT = 13,
    LOCK_WORKSTATION_AND_EXIT = 14,
    DISPLAY_ATTENDEE_LIST_CHANGED = 15,
    NOTICE_16 = 16,
    NOTICE_17 = 17,
    FILL_CLIENT_STATE = 18,
    ATTENDEE_CAN_RECORD_CHANGED = 19,
    REMOVE_ATTENDEE_CLIENT_CHANGED = 20,
    ASK_CHOICE = 21,
    INFORMATION_BEEP = 22,
    NOTICE_23 = 23,
    UNHANDLED_24 = 24,
    MEETING_TYPE_RECEIVED = 25,
    PRINT_JOB_RECEIVED = 26,
    NOTICE_27 = 27,
    SELECT_SHARED_MONITOR = 28,
    EDIT_SCHEDULE = 29,
    SAVE_SCHEDULED_MEETING = 30,
    SAVE_SCHEDULED_MEETING_AGAIN = 31,
    REMOTE_ACCESS_REQUEST = 32,
    ANNOTATION_NOTICE = 33,
    CAMERA_NOTICE = 34,
    FILE_OVERWRITE_ALERT = 35,
    TWO_WORD_NOTICE = 36,
    SET_AUDIO_MODE = 37,
    SET_SPEAKER_STATUS = 38,
    UPDATE_AUDIO_STATUS = 39,
    DISPLAY_MEETING_PANEL = 40,
    SHOW_MESSAGE = 41,
    SET_VIEWER_SIZES = 42,
    SET_VIEWER_TEXT = 43,
    SET_VIEWERWINDOW_VIEW = 44,
    DETACH_VIEWER_WINDOW = 45,
    TELEPHONE_LIST_CHANGED = 46,
    HOST_MEETING_ON = 47,
    ATTENDEE_MEETING_ON = 48,
    WINDOW_THREAD_STARTING = 49,
    CONFIRM_LOCK_AND_CLOSE = 50,
    CONFIRM_FORCE_REBOOT = 51,
    WEBCAM_STATUS = 52,
    WEBCAM_NAMES = 53,
    START_RECORD_SAVING = 54,
    DISPLAY_REMOTE_SYSTEM_INFORMATION = 55,
    INPUT_DESKTOP_FAILURE = 56,
    NOTICE_57 = 57,
    MEETING_CHANGED = 58,
    VIEWER_NOTICE = 59,
    FULL_SCREEN_EDGE = 60,
    NOTICE_61 = 61,
    CAMERA_DISPLAY_CHANGED = 62,
    CAMERA_FRAME = 63,
    SELECT_SPOTLIGHT = 64,
    POST_TO_VIEWER_WINDOW = 65,
    OFFER_CAMERA = 66,
    NOTICE_67 = 67,
    FORWARD_COMMAND_68 = 68,
    FORWARD_COMMAND_69 = 69,
    FETCH_CONTACT_LIST = 70,
    NOTICE_71 = 71,
    NOTICE_72 = 72,
    DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION = 73,
    // The local user's yes before this computer's system and process lists go to the
    // meeting's host; the argument is the requester's name. Without a front end: no.
    CONFIRM_SEND_SYSTEM_INFORMATION = 74,
};
}  // namespace GUICommand

// The GUI side's requests to the video client: the command of a VMediaPacket queued on the
// video client's queue (VideoPacketRoad::m_oVideoClientInboundQueue), handled on its thread.
enum GUIVideoCommand : int {
    GUI_GET_WEBCAM_NAMES = 2414,
    // The chosen device's text as payload.
    GUI_START_VPRESENTER_WEBCAM = 2417,
    GUI_STOP_VPRESENTER_WEBCAM = 2418,
    GUI_PAUSE_VPRESENTER_WEBCAM = 2419,
    // The camera users to swap: the item's sender and its argument.
    GUI_REPLACE_CAMERA_PARTICIPANT = 2421,
    // The new display format as the item's argument.
    GUI_CHANGE_LOCAL_FORMAT_VCLIENT = 2422,
};

// GUI message ids (5040 to 5181), posted with GUI::PostGUIMessage or ClientBase::PostToGUI. The
// list gives both the names below and their texts (GUIMessageName), so a front end that logs
// a message it does not handle can say which one it was. Each row: X(name, number).
#define QL_GUI_MESSAGE_LIST(X) \
    X(VLoginDialog_LOGIN_FAILED_PhysicalGUI, 5040)                                                  \
    X(VLoginDialog_LIST_SCHEDULED_MEETING_PhysicalGUI, 5042)                                        \
    X(VLoginDialog_SCHEDULE_MEETING_PhysicalGUI, 5043)                                              \
    X(VLoginDialog_LIST_CONTACT_PhysicalGUI, 5044)                                                  \
    X(VLoginDialog_HOST_MEETING_PhysicalGUI, 5045)                                                  \
    X(VLoginDialog_SELECT_MEETING_HOST_PhysicalGUI, 5046)                                           \
    X(VLoginDialog_LIST_ACTIVE_MEETING_PhysicalGUI, 5048)                                           \
    X(GUI_MESSAGE_5050, 5050)                                                                       \
    X(VJoinMeetingDialog_MEETING_JOINED_PhysicalGUI, 5052)                                          \
    X(VFileTransferDialog_FILE_OFFERED_PhysicalGUI, 5053)                                           \
    X(VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI, 5054)                                    \
    X(VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI, 5055)                                      \
    X(VFileTransferDialog_PREPARING_FILE_TRANSFER_PhysicalGUI, 5056)                                \
    X(VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI, 5057)                                      \
    X(VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI, 5058)                                     \
    X(VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI, 5060)                                     \
    X(VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI, 5061)                                    \
    X(VirtualGUI_UPDATE_PARTICIPANT_LIST_PhysicalGUI, 5063)                                         \
    X(VLoginDialog_LOGIN_SUCCEEDED_PhysicalGUI, 5064)                                               \
    X(VLoginDialog_LOGIN_CANCELED_PhysicalGUI, 5065)                                                \
    X(VirtualGUI_UPDATE_SPEAKER_LIST_PhysicalGUI, 5066)                                             \
    X(VirtualGUI_AUDIO_DEVICE_VOLUME_PhysicalGUI, 5067)                                             \
    X(VirtualGUI_PARTICIPANT_VOLUME_PhysicalGUI, 5068)                                              \
    X(VirtualGUI_AUDIO_DEVICE_CONTROL_ON_PhysicalGUI, 5069)                                         \
    X(VirtualGUI_AUDIO_DEVICE_CONTROL_OFF_PhysicalGUI, 5070)                                        \
    X(VJoinMeetingDialog_JOIN_FAILED_PhysicalGUI, 5071)                                             \
    X(VJoinMeetingDialog_JOIN_SUCCEEDED_PhysicalGUI, 5072)                                          \
    X(VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI, 5073)                                           \
    X(VJoinMeetingDialog_MEETING_NOT_STARTED_PhysicalGUI, 5074)                                     \
    X(VJoinMeetingDialog_ATTENDEE_EMAIL_REQUIRED_PhysicalGUI, 5075)                                 \
    /* The shared item's title, a new[] UTF-8 text as value. */                                     \
    X(PCApplicationSharingMonitor_SHARED_TITLE_PhysicalGUI, 5076)                                   \
    /* The alert text "<HEADER>...</HEADER><CONTENT>...</CONTENT>" as value. */                     \
    X(VirtualGUI_ALERT_PhysicalGUI, 5077)                                                           \
    X(VirtualGUI_PAUSE_BUTTON_ON_PhysicalGUI, 5078)                                                 \
    X(VirtualGUI_SHARE_BUTTON_ON_PhysicalGUI, 5079)                                                 \
    X(GUI_MESSAGE_5080, 5080)                                                                       \
    X(GUI_MESSAGE_5081, 5081)                                                                       \
    X(VirtualGUI_SILENT_CLOSE_PhysicalGUI, 5083)                                                    \
    X(VirtualGUI_EXIT_WITH_MESSAGE_PhysicalGUI, 5084)                                               \
    X(VirtualGUI_CAMERA_NOTICE_PhysicalGUI, 5085)                                                   \
    X(VirtualGUI_EXIT_AFTER_RECORDING_SAVED_PhysicalGUI, 5086)                                      \
    X(VirtualGUI_ANNOTATION_NOTICE_PhysicalGUI, 5087)                                               \
    X(VirtualGUI_TWO_WORD_NOTICE_PhysicalGUI, 5088)                                                 \
    X(GUI_MESSAGE_5089, 5089)                                                                       \
    X(VirtualGUI_ATTENDEE_CAN_RECORD_PhysicalGUI, 5090)                                             \
    X(GUI_MESSAGE_5091, 5091)                                                                       \
    X(VirtualGUI_EDIT_SCHEDULE_PhysicalGUI, 5093)                                                   \
    X(VirtualGUI_SCHEDULED_MEETING_SAVED_PhysicalGUI, 5094)                                         \
    X(VirtualGUI_DISPLAY_ATTENDEE_LIST_PhysicalGUI, 5095)                                           \
    X(GUI_MESSAGE_5096, 5096)                                                                       \
    X(VirtualGUI_UPDATE_AUDIO_STATUS_PhysicalGUI, 5097)                                             \
    X(VirtualGUI_SET_SPEAKER_STATUS_PhysicalGUI, 5098)                                              \
    X(VirtualGUI_SET_AUDIO_MODE_PhysicalGUI, 5100)                                                  \
    X(GUIViewer_VIEWER_SIZES_PhysicalGUI, 5101)                                                     \
    X(GUIViewer_VIEWER_TEXT_PhysicalGUI, 5102)                                                      \
    X(VirtualGUI_VIEWER_NOTICE_PhysicalGUI, 5103)                                                   \
    X(VirtualGUI_FULL_SCREEN_EDGE_PhysicalGUI, 5104)                                                \
    X(VirtualGUI_CHAT_MESSAGE_PhysicalGUI, 5111)                                                    \
    X(VirtualGUI_TELEPHONE_LIST_CHANGED_PhysicalGUI, 5112)                                          \
    X(VirtualGUI_HOST_MEETING_ON_PhysicalGUI, 5113)                                                 \
    X(VirtualGUI_ATTENDEE_MEETING_ON_PhysicalGUI, 5114)                                             \
    X(VirtualGUI_WEBCAM_NAMES_PhysicalGUI, 5115)                                                    \
    X(VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI, 5116)                               \
    X(GUI_MESSAGE_5117, 5117)                                                                       \
    /* A change of this user's type (the event code as value). */                                   \
    X(ClientController_USER_TYPE_EVENT_PhysicalGUI, 5119)                                           \
    /* This user's hand went up or down: own line raised (4036), or lowered by the host (225, */    \
    /* 226). The front end reads ClientBase::m_bMyHandRaised. */                                    \
    X(ClientController_MY_HAND_RAISED_PhysicalGUI, 5120)                                            \
    /* Another participant's hand went up, seen by the host or presenter (223, 4036). */            \
    X(ClientController_TELEPHONE_HAND_RAISED_PhysicalGUI, 5121)                                     \
    X(ClientController_START_TO_PRESENT_PhysicalGUI, 5122)                                          \
    X(ClientController_START_TO_VIEW_PhysicalGUI, 5123)                                             \
    X(VAttendeeControlDialog_CHAT_SENT_PhysicalGUI, 5124)                                           \
    X(ClientController_PBX_CALL_CONNECTED_PhysicalGUI, 5125)                                        \
    /* A PBX call that did not connect in time. */                                                  \
    X(HeartBeat_PBX_TIMEOUT_PhysicalGUI, 5126)                                                      \
    X(ClientController_PBX_CALL_ENDED_PhysicalGUI, 5128)                                            \
    X(GUI_MESSAGE_5129, 5129)                                                                       \
    /* A viewer highlights a monitor choice: the monitor number in the data field. */               \
    X(GUI_MESSAGE_5130, 5130)                                                                       \
    /* A viewer asks for control: the viewer's user id as value. */                                 \
    X(GUI_MESSAGE_5131, 5131)                                                                       \
    X(VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog, 5132)                               \
    X(VirtualGUI_PRESENTER_NOTICE_TEXT_PhysicalGUI, 5133)                                           \
    X(VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI, 5138)                                           \
    /* Posted to the viewer window (not the GUI): a pending camera frame (wParam the user id, */    \
    /* lParam the frame, which stays the table's) and a camera record (lParam, the window's). */    \
    X(GUIHDVideo_VIEWER_CAMERA_FRAME_PhysicalGUI, 5139)                                             \
    X(GUIHDVideo_VIEWER_CAMERA_RECORD_PhysicalGUI, 5140)                                            \
    X(VirtualGUI_OFFER_CAMERA_PhysicalGUI, 5141)                                                    \
    /* A viewer asks to present: the viewer's user id as value. */                                  \
    X(GUI_MESSAGE_5142, 5142)                                                                       \
    /* The presenter's full-screen choice: a new[] text in the data field. */                       \
    X(GUI_MESSAGE_5143, 5143)                                                                       \
    X(GUI_MESSAGE_5144, 5144)                                                                       \
    X(GUI_MESSAGE_5145, 5145)                                                                       \
    X(VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI, 5146)                                   \
    /* The presence client's news (texts travel as new[] copies in the value; the receiver */       \
    /* frees them). 5149 is also posted when the controller loses the presence connection. */       \
    X(PresenceClient_CONTACT_STATUS_CHANGED_PhysicalGUI, 5147)                                      \
    X(PresenceClient_CONTACT_LIST_CHANGED_PhysicalGUI, 5149)                                        \
    X(PresenceClient_INVITATION_PhysicalGUI, 5150)                                                  \
    X(PresenceClient_INVITATION_ACCEPTED_PhysicalGUI, 5151)                                         \
    X(PresenceClient_CHAT_SESSION_CREATED_PhysicalGUI, 5152)                                        \
    X(PresenceClient_CHAT_MESSAGE_PhysicalGUI, 5153)                                                \
    X(PresenceClient_CHAT_MEMBER_EXIT_PhysicalGUI, 5154)                                            \
    X(PresenceClient_CHAT_ENDED_PhysicalGUI, 5155)                                                  \
    X(PresenceClient_CONTACT_STARTED_MEETING_PhysicalGUI, 5156)                                     \
    /* The bridge handled a selection (value 0, no data). */                                        \
    X(PCApplicationSharingMonitor_APPLICATION_SELECTED_PhysicalGUI, 5157)                           \
    X(PresenterProcessor_PRESENTER_READY_ROUTER_PhysicalGUI, 5158)                                  \
    X(GUI_MESSAGE_5159, 5159)                                                                       \
    X(GUI_MESSAGE_5160, 5160)                                                                       \
    /* An annotation command's sequence acknowledgement. */                                         \
    X(ClientController_ANNOTATION_SEQUENCE_PhysicalGUI, 5161)                                       \
    X(ClientController_ALLOW_ANNOTATION_PhysicalGUI, 5162)                                          \
    X(ClientController_DISABLE_ANNOTATION_PhysicalGUI, 5163)                                        \
    /* The shared annotation picture changed: 0 or the drawing user's id, with a record or none. */ \
    X(AnnotationBuffer_ANNOTATION_CHANGED_PhysicalGUI, 5164)                                        \
    /* The computer's processor load, as value. */                                                  \
    X(ClientController_COMPUTER_CPU_PhysicalGUI, 5165)                                              \
    X(GUIRecorder_RECORDING_SAVED_PhysicalGUI, 5166)                                                \
    X(ClientController_DISPLAY_AUDIO_MODE_SELECTION_PhysicalGUI, 5167)                              \
    X(ClientController_REMOVE_AUDIO_MODE_SELECTION_PhysicalGUI, 5168)                               \
    /* A voice engine could not be started (value 0, no data). */                                   \
    X(MediaClientController_AUDIO_DEVICE_FAILED_PhysicalGUI, 5169)                                  \
    X(VideoClientController_WEBCAM_ENCODER_FAILED_PhysicalGUI, 5170)                                \
    X(VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI, 5171)                                              \
    X(ClientController_START_RECORDING_PhysicalGUI, 5172)                                           \
    X(VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI, 5176)                        \
    /* The left button went up or down in a focused viewer window of a remote-access meeting */     \
    /* (value 0, no data). */                                                                       \
    X(MyViewerWindow_LEFT_BUTTON_UP_PhysicalGUI, 5177)                                              \
    X(MyViewerWindow_LEFT_BUTTON_DOWN_PhysicalGUI, 5178)                                            \
    X(ClientController_SET_SETTING_PhysicalGUI, 5179)                                               \
    /* A supportee joined this supporter's meeting. */                                              \
    X(ClientController_SUPPORTEE_JOINED_PhysicalGUI, 5180)                                          \
    /* The viewer window took its first cursor or screen update (value 0, no data). */              \
    X(MyViewerWindow_FIRST_UPDATE_PhysicalGUI, 5181)                                                \
    /* Remote printing's sending side: the driver's job and the bridges that answered (value: a */  \
    /* new PrintBridgeAnswers), and the pages taken into this client's cache (value 0). */          \
    X(VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI, 5108)                                          \
    X(PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI, 5109)

enum GUIMessageId : int {
#define QL_GUI_MESSAGE_ENUMERATOR(name, number) name = number,
    QL_GUI_MESSAGE_LIST(QL_GUI_MESSAGE_ENUMERATOR)
#undef QL_GUI_MESSAGE_ENUMERATOR
    // Messages between the remote-printing bridges of one computer: numbers of the same range,
    // sent bridge to bridge and never posted to the front end.
    WM_PRINT_BRIDGE_QUERY = 5105,
    WM_PRINT_BRIDGE_ANSWER = 5106,
    WM_PRINT_BRIDGE_COPY_PAGES = 5107,
    WM_PRINT_BRIDGE_SEND_PAGES = 5110,
};

// The message's name, as the list writes it; null for a number the list does not hold (the
// bridges' own messages above are never posted to a front end).
inline const char* GUIMessageName(int iMessageId) {
    switch (iMessageId) {
#define QL_GUI_MESSAGE_NAME(name, number) \
    case number:                          \
        return #name;
        QL_GUI_MESSAGE_LIST(QL_GUI_MESSAGE_NAME)
#undef QL_GUI_MESSAGE_NAME
    default:
        return nullptr;
    }
}
