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

// GUI message ids (5040 to 5181), posted with GUI::PostGUIMessage or ClientBase::PostToGUI.
enum GUIMessageId : int {
    VLoginDialog_LOGIN_FAILED_PhysicalGUI = 5040,
    VLoginDialog_LIST_SCHEDULED_MEETING_PhysicalGUI = 5042,
    VLoginDialog_SCHEDULE_MEETING_PhysicalGUI = 5043,
    VLoginDialog_LIST_CONTACT_PhysicalGUI = 5044,
    VLoginDialog_HOST_MEETING_PhysicalGUI = 5045,
    VLoginDialog_SELECT_MEETING_HOST_PhysicalGUI = 5046,
    VLoginDialog_LIST_ACTIVE_MEETING_PhysicalGUI = 5048,
    GUI_MESSAGE_5050 = 5050,
    VJoinMeetingDialog_MEETING_JOINED_PhysicalGUI = 5052,
    VFileTransferDialog_FILE_OFFERED_PhysicalGUI = 5053,
    VFileTransferDialog_REMOTE_FILE_OFFERED_PhysicalGUI = 5054,
    VFileTransferDialog_DIRECTORY_CONTENT_PhysicalGUI = 5055,
    VFileTransferDialog_PREPARING_FILE_TRANSFER_PhysicalGUI = 5056,
    VFileTransferDialog_TRANSFER_PROGRESS_PhysicalGUI = 5057,
    VFileTransferDialog_TRANSFER_COMPLETED_PhysicalGUI = 5058,
    VFileTransferDialog_RECEIVING_PROGRESS_PhysicalGUI = 5060,
    VFileTransferDialog_RECEIVING_COMPLETED_PhysicalGUI = 5061,
    VirtualGUI_UPDATE_PARTICIPANT_LIST_PhysicalGUI = 5063,
    VLoginDialog_LOGIN_SUCCEEDED_PhysicalGUI = 5064,
    VLoginDialog_LOGIN_CANCELED_PhysicalGUI = 5065,
    VirtualGUI_UPDATE_SPEAKER_LIST_PhysicalGUI = 5066,
    VirtualGUI_AUDIO_DEVICE_VOLUME_PhysicalGUI = 5067,
    VirtualGUI_PARTICIPANT_VOLUME_PhysicalGUI = 5068,
    VirtualGUI_AUDIO_DEVICE_CONTROL_ON_PhysicalGUI = 5069,
    VirtualGUI_AUDIO_DEVICE_CONTROL_OFF_PhysicalGUI = 5070,
    VJoinMeetingDialog_JOIN_FAILED_PhysicalGUI = 5071,
    VJoinMeetingDialog_JOIN_SUCCEEDED_PhysicalGUI = 5072,
    VJoinMeetingDialog_JOIN_CANCELED_PhysicalGUI = 5073,
    VJoinMeetingDialog_MEETING_NOT_STARTED_PhysicalGUI = 5074,
    VJoinMeetingDialog_ATTENDEE_EMAIL_REQUIRED_PhysicalGUI = 5075,
    // The shared item's title, a new[] UTF-8 text as value.
    PCApplicationSharingMonitor_SHARED_TITLE_PhysicalGUI = 5076,
    // The alert text "<HEADER>...</HEADER><CONTENT>...</CONTENT>" as value.
    VirtualGUI_ALERT_PhysicalGUI = 5077,
    VirtualGUI_PAUSE_BUTTON_ON_PhysicalGUI = 5078,
    VirtualGUI_SHARE_BUTTON_ON_PhysicalGUI = 5079,
    GUI_MESSAGE_5080 = 5080,
    GUI_MESSAGE_5081 = 5081,
    VirtualGUI_SILENT_CLOSE_PhysicalGUI = 5083,
    VirtualGUI_EXIT_WITH_MESSAGE_PhysicalGUI = 5084,
    VirtualGUI_CAMERA_NOTICE_PhysicalGUI = 5085,
    VirtualGUI_EXIT_AFTER_RECORDING_SAVED_PhysicalGUI = 5086,
    VirtualGUI_ANNOTATION_NOTICE_PhysicalGUI = 5087,
    VirtualGUI_TWO_WORD_NOTICE_PhysicalGUI = 5088,
    GUI_MESSAGE_5089 = 5089,
    VirtualGUI_ATTENDEE_CAN_RECORD_PhysicalGUI = 5090,
    GUI_MESSAGE_5091 = 5091,
    VirtualGUI_EDIT_SCHEDULE_PhysicalGUI = 5093,
    VirtualGUI_SCHEDULED_MEETING_SAVED_PhysicalGUI = 5094,
    VirtualGUI_DISPLAY_ATTENDEE_LIST_PhysicalGUI = 5095,
    GUI_MESSAGE_5096 = 5096,
    VirtualGUI_UPDATE_AUDIO_STATUS_PhysicalGUI = 5097,
    VirtualGUI_SET_SPEAKER_STATUS_PhysicalGUI = 5098,
    VirtualGUI_SET_AUDIO_MODE_PhysicalGUI = 5100,
    GUIViewer_VIEWER_SIZES_PhysicalGUI = 5101,
    GUIViewer_VIEWER_TEXT_PhysicalGUI = 5102,
    VirtualGUI_VIEWER_NOTICE_PhysicalGUI = 5103,
    VirtualGUI_FULL_SCREEN_EDGE_PhysicalGUI = 5104,
    VirtualGUI_CHAT_MESSAGE_PhysicalGUI = 5111,
    VirtualGUI_TELEPHONE_LIST_CHANGED_PhysicalGUI = 5112,
    VirtualGUI_HOST_MEETING_ON_PhysicalGUI = 5113,
    VirtualGUI_ATTENDEE_MEETING_ON_PhysicalGUI = 5114,
    VirtualGUI_WEBCAM_NAMES_PhysicalGUI = 5115,
    VirtualGUI_DISPLAY_REMOTE_SYSTEM_INFORMATION_PhysicalGUI = 5116,
    GUI_MESSAGE_5117 = 5117,
    // A change of this user's type (the event code as value).
    ClientController_USER_TYPE_EVENT_PhysicalGUI = 5119,
    // This user's hand went up or down: own line raised (4036), or lowered by the host (225,
    // 226). The front end reads ClientBase::m_bMyHandRaised.
    ClientController_MY_HAND_RAISED_PhysicalGUI = 5120,
    // Another participant's hand went up, seen by the host or presenter (223, 4036).
    ClientController_TELEPHONE_HAND_RAISED_PhysicalGUI = 5121,
    ClientController_START_TO_PRESENT_PhysicalGUI = 5122,
    ClientController_START_TO_VIEW_PhysicalGUI = 5123,
    VAttendeeControlDialog_CHAT_SENT_PhysicalGUI = 5124,
    ClientController_PBX_CALL_CONNECTED_PhysicalGUI = 5125,
    // A PBX call that did not connect in time.
    HeartBeat_PBX_TIMEOUT_PhysicalGUI = 5126,
    ClientController_PBX_CALL_ENDED_PhysicalGUI = 5128,
    GUI_MESSAGE_5129 = 5129,
    // A viewer highlights a monitor choice: the monitor number in the data field.
    GUI_MESSAGE_5130 = 5130,
    // A viewer asks for control: the viewer's user id as value.
    GUI_MESSAGE_5131 = 5131,
    VirtualGUI_ASSIGN_TO_BE_PRESENTER_PAttendeeControlDialog = 5132,
    VirtualGUI_PRESENTER_NOTICE_TEXT_PhysicalGUI = 5133,
    VirtualGUI_UPDATE_CAMERA_DISPLAY_PhysicalGUI = 5138,
    // Posted to the viewer window (not the GUI): a pending camera frame (wParam the user id,
    // lParam the frame, which stays the table's) and a camera record (lParam, the window's).
    GUIHDVideo_VIEWER_CAMERA_FRAME_PhysicalGUI = 5139,
    GUIHDVideo_VIEWER_CAMERA_RECORD_PhysicalGUI = 5140,
    VirtualGUI_OFFER_CAMERA_PhysicalGUI = 5141,
    // A viewer asks to present: the viewer's user id as value.
    GUI_MESSAGE_5142 = 5142,
    // The presenter's full-screen choice: a new[] text in the data field.
    GUI_MESSAGE_5143 = 5143,
    GUI_MESSAGE_5144 = 5144,
    GUI_MESSAGE_5145 = 5145,
    VirtualGUI_UPDATE_CAMERA_ALLOWED_TO_OPEN_PhysicalGUI = 5146,
    // The presence client's news (texts travel as new[] copies in the value; the receiver
    // frees them). 5149 is also posted when the controller loses the presence connection.
    PresenceClient_CONTACT_STATUS_CHANGED_PhysicalGUI = 5147,
    PresenceClient_CONTACT_LIST_CHANGED_PhysicalGUI = 5149,
    PresenceClient_INVITATION_PhysicalGUI = 5150,
    PresenceClient_INVITATION_ACCEPTED_PhysicalGUI = 5151,
    PresenceClient_CHAT_SESSION_CREATED_PhysicalGUI = 5152,
    PresenceClient_CHAT_MESSAGE_PhysicalGUI = 5153,
    PresenceClient_CHAT_MEMBER_EXIT_PhysicalGUI = 5154,
    PresenceClient_CHAT_ENDED_PhysicalGUI = 5155,
    PresenceClient_CONTACT_STARTED_MEETING_PhysicalGUI = 5156,
    // The bridge handled a selection (value 0, no data).
    PCApplicationSharingMonitor_APPLICATION_SELECTED_PhysicalGUI = 5157,
    PresenterProcessor_PRESENTER_READY_ROUTER_PhysicalGUI = 5158,
    GUI_MESSAGE_5159 = 5159,
    GUI_MESSAGE_5160 = 5160,
    // An annotation command's sequence acknowledgement.
    ClientController_ANNOTATION_SEQUENCE_PhysicalGUI = 5161,
    ClientController_ALLOW_ANNOTATION_PhysicalGUI = 5162,
    ClientController_DISABLE_ANNOTATION_PhysicalGUI = 5163,
    // The shared annotation picture changed: 0 or the drawing user's id, with a record or none.
    AnnotationBuffer_ANNOTATION_CHANGED_PhysicalGUI = 5164,
    // The computer's processor load, as value.
    ClientController_COMPUTER_CPU_PhysicalGUI = 5165,
    GUIRecorder_RECORDING_SAVED_PhysicalGUI = 5166,
    ClientController_DISPLAY_AUDIO_MODE_SELECTION_PhysicalGUI = 5167,
    ClientController_REMOVE_AUDIO_MODE_SELECTION_PhysicalGUI = 5168,
    // A voice engine could not be started (value 0, no data).
    MediaClientController_AUDIO_DEVICE_FAILED_PhysicalGUI = 5169,
    VideoClientController_WEBCAM_ENCODER_FAILED_PhysicalGUI = 5170,
    VirtualGUI_PRINT_JOB_RECEIVED_PhysicalGUI = 5171,
    ClientController_START_RECORDING_PhysicalGUI = 5172,
    VirtualGUI_DISPLAY_REMOTE_MOBILE_SYSTEM_INFORMATION_PhysicalGUI = 5176,
    // The left button went up or down in a focused viewer window of a remote-access meeting
    // (value 0, no data).
    MyViewerWindow_LEFT_BUTTON_UP_PhysicalGUI = 5177,
    MyViewerWindow_LEFT_BUTTON_DOWN_PhysicalGUI = 5178,
    ClientController_SET_SETTING_PhysicalGUI = 5179,
    // A supportee joined this supporter's meeting.
    ClientController_SUPPORTEE_JOINED_PhysicalGUI = 5180,
    // The viewer window took its first cursor or screen update (value 0, no data).
    MyViewerWindow_FIRST_UPDATE_PhysicalGUI = 5181,
    // Remote printing's sending side: the driver's job and the bridges that answered (value: a
    // new PrintBridgeAnswers), and the pages taken into this client's cache (value 0).
    VRemotePrinting_PRINT_JOB_ARRIVED_PhysicalGUI = 5108,
    PCRemotePrintingBridge_PRINT_PAGES_READY_PhysicalGUI = 5109,
    // Messages between the remote-printing bridges of one computer: numbers of the same range,
    // sent bridge to bridge and never posted to the front end.
    WM_PRINT_BRIDGE_QUERY = 5105,
    WM_PRINT_BRIDGE_ANSWER = 5106,
    WM_PRINT_BRIDGE_COPY_PAGES = 5107,
    WM_PRINT_BRIDGE_SEND_PAGES = 5110,
};
