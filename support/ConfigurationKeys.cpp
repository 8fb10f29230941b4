/*
 * Builds three ordered lists of configuration keys with their default values. ListA holds the full
 * base table; ListB and ListC each take a fresh copy of it and then move, remove, add or change
 * single entries. The edits find their places by key name, so the keys they use as anchors must
 * stay in the base table. A key added to ListA turns up in all three lists.
 */
#include "support/ConfigurationKeys.h"

#include <algorithm>

namespace {

using KeyList = ConfigurationKeys::KeyList;

// Searches from the front and gives the first match, or end() when the key is absent. Callers that
// erase the result or step past it need the key to be present.
KeyList::iterator Find(KeyList& v, const char* sKey) {
    return std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.first == sKey; });
}

// Moves the entry of sKey to stand right after the entry of sAfter.
void MoveAfter(KeyList& v, const char* sKey, const char* sAfter) {
    // An absent sKey leaves the list as it was, but sAfter has to be in the list: stepping one
    // past end() is undefined.
    auto it = Find(v, sKey);
    if (it == v.end())
        return;
    // The entry is copied out first because the erase destroys it and invalidates the iterator.
    auto uEntry = *it;
    v.erase(it);
    // The anchor is looked up only after the erase, since its position may have shifted. Moving A
    // after C in A, B, C, D first leaves B, C, D, then gives B, C, A, D.
    v.insert(Find(v, sAfter) + 1, uEntry);
}

// Rewrites the run of microphone keys in the given order (the run starts where the first of
// the old run stood).
void ReorderMicRun(KeyList& v, const std::vector<const char*>& vOrder) {
    // The start is kept as an index because the erases below invalidate iterators. It relies on
    // USER_MIC_BOOST_VALUE being present and standing first of the run, as it does in ListA;
    // otherwise erasing an earlier key would shift the index.
    auto itStart = Find(v, "USER_MIC_BOOST_VALUE");
    const auto iStart = itStart - v.begin();
    KeyList vRun;
    // Entries are collected with their values before anything is erased. A key missing from the
    // list is skipped, so no empty entry is made for it.
    for (const char* sKey : vOrder) {
        auto it = Find(v, sKey);
        if (it != v.end())
            vRun.push_back(*it);
    }
    // This erases the whole run, whatever vOrder names, so a run key left out of vOrder disappears
    // from the list. A new microphone key has to be added here as well as to the orders passed in,
    // or it would end up twice.
    for (const char* sKey : {"USER_MIC_BOOST_VALUE", "USER_MIC_AGC", "USER_MIC_BOOST", "RESTORE_USER_MIC_BOOST",
                             "MIC_UID", "SPEAKER_UID", "QALog"}) {
        auto it = Find(v, sKey);
        if (it != v.end())
            v.erase(it);
    }
    // With the old run gone, iStart is where the entry following it now stands, so the new run
    // goes in front of MIC_VOLUME.
    v.insert(v.begin() + iStart, vRun.begin(), vRun.end());
}

}  // namespace

// The row order is part of the result. The context supplies the local user, the client name and
// the desktop folder, which serves both LOCAL_USER_DESKTOP1 and RECORDING_STORAGE_FILE_PATH.
ConfigurationKeys::KeyList ConfigurationKeys::ListA(const Context& c) {
    const std::string kWeb = MAKER_WEB_ADDRESS;
    const std::string kCompany = MAKER_COMPANY_NAME;
    // An empty client name in the context falls back to a fixed one, so CLIENT_NAME never has an
    // empty default.
    const std::string sClientName = c.m_sClientName.empty() ? "Orlanmere" : c.m_sClientName;
    return {
        {"TRACE_LEVEL", "0"},
        {"GUI_REMEMBER_PASSWORD", "true"},
        {"GUI_SERVER_ADDRESS", ""},
        {"GUI_EMAIL_ADDRESS", ""},
        {"GUI_PASSWORD", ""},
        {"GUI_NAME", ""},
        {"GUI_IMAGE_QUALITY", "4"},
        {"GUI_UserPresetAutologin", "false"},
        {"GUI_MEETING_TYPE_SELECTION", "0"},
        {"GUI_ABOUT_URL", ""},
        {"PASSWORD_ASSISTANCE_URL", ""},
        {"DEPLOYED_FOR_PARTNER", "N"},
        {"DISABLE_POWERED_BY", "Y"},
        {"LOGIN_TITLE", "DataObject.ServiceCompany.login_title.email_address"},
        {"PROMOTION_URL", ""},
        {"MEETING_PRIVILEGE", "65535"},
        {"ABOUT_URL", kWeb},
        {"PUBLISHER", kCompany},
        {"CACHED_ROUTER_SERVER_IP", ""},
        {"ACCESSIBLE_SERVER", "80"},
        {"VIEWER_SCALE", "0"},
        {"LANGUAGE", "ENG"},
        {"RecordingInterval", "400"},
        {"ANNOTATION_PEN_SIZE", "4"},
        {"DISPLAY_ATTENDEE_LIST", "Y"},
        {"LOCAL_USER1", c.m_sLocalUser},
        {"LOCAL_USER_DESKTOP1", c.m_sDesktopFolder},
        {"LOCAL_LANGUAGE", ""},
        {"DISPLAY_MEETING_PANEL", "N"},
        {"ATTENDEE_CAN_RECORD", "Y"},
        {"REMOVE_ATTENDEE_CLIENT", "N"},
        {"OUTLOOK_OK", ""},
        {"PUBLISHER_URL", kWeb},
        {"PUBLISHER_NAME", kCompany},
        {"OEM_ID", "VELK"},
        {"CLIENT_NAME", sClientName},
        {"OEM_COMPANY_NAME", kCompany},
        {"OEM_COMPANY_URL", kWeb},
        {"POWERED_BY_FIELD_NAME", "VORIZ.IDD_FOOTER.IDC_POWER_BY"},
        {"MAIN_ICON", "main_icon"},
        {"MINOR_ICON", "minor_icon"},
        {"WEBCAM_WIDTH", "230"},
        {"WEBCAM_HEIGHT", "170"},
        {"AUTO_START_SHARING", "Y"},
        {"TRACE_LEVEL1", "0"},
        {"WORKSTATION_UID", ""},
        {"SUPPORT_BROWSER", "N"},
        {"WHTTP_FAILED", "N"},
        {"WHTTP_FAILED_IN_SERVICE", "N"},
        {"EMPLOYEE_UID", ""},
        {"OPTIMIZATION_OPTION", "AUTO"},
        {"OUTLOOK_INTEGRATION", "N"},
        {"ATTENDEE_EMAIL", ""},
        {"SOUND_MODE", "AUTO"},
        {"AGC_TARGET", "8000"},
        {"AGC_MAX_GAIN", "30"},
        {"NOISE_SUPPRESS2", "2"},
        {"NOISE_SUPPRESS_MOBILE", "3"},
        {"MAX_BITRATE", "0"},
        {"DTX", "1"},
        {"USER_MIC_BOOST_VALUE", "0"},
        {"USER_MIC_AGC", "Y"},
        {"USER_MIC_BOOST", "Y"},
        {"RESTORE_USER_MIC_BOOST", "Y"},
        {"MIC_UID", ""},
        {"SPEAKER_UID", ""},
        {"QALog", "N"},
        {"MIC_VOLUME", "0"},
        {"SPEAKER_VOLUME", "0"},
        {"AUTO_ADJUST_MIC_VOLUME", "Y"},
        {"SERVER_ACCESS_SETTING1", ""},
        {"USE_TELEPHONE", ""},
        {"FSU_INTERVAL", "8"},
        {"DISABLE_VOIP", "N"},
        {"FAILED_TO_CONNECT_IN_SERVICE", ""},
        {"HTTPS_PACKET_SIZE", "14336"},
        {"USE_SSL_ONLY", "N"},
        {"LOG_LEVEL", "3"},
        {"MAX_RECORDING", "300"},
        {"SU_INTERVAL1", "40"},
        {"AEC", "3"},
        {"ANNOTATION_COLOR", "3"},
        {"ACCESSORY_INSTALLED", "N"},
        {"DESKTOP_SHORT_CUT_CREATED", "N"},
        {"PREVIOUS_ENTRY_POINT", ""},
        {"STABLE_DELTA_INDEX", "-1"},
        {"MAX_DETECTED_AUDIO_FRAME", "10"},
        {"MAX_FAILED_DETECTED_AUDIO_FRAME_RATIO_", "0"},
        {"SILENT_THRESHOLD_FOR_DELTA", "6"},
        {"TARGET_DBFS2", "3"},
        {"MAX_FREE_TALK_PARTICIPANT1", "9999"},
        {"FULL_DUMP", "N"},
        {"IS_DEBUG", "N"},
        {"W8SCAPI", ""},
        {"PLAIN_TCP_CONNECT_TO_AUDIO", "N"},
        {"SORT_ATTENDEE_OPTION", "0"},
        {"DELETE_COMMAND_PARAMETER_FILE", "Y"},
        {"AUTO_START_TO_BLANK_PRESENTER_SCREEN", "N"},
        {"SHOW_OPTIONAL_CALL_NUMBER", ""},
        {"CHAT_WINDOW_WIDTH", "400"},
        {"CHAT_WINDOW_HEIGHT", "400"},
        {"HIDE_HOST_ACCESS_CODE", "N"},
        {"EnableSkin", "Y"},
        {"UserUsingAeroColorTheme", "Y"},
        {"MaxProcessCPUUsage1", "45"},
        {"MaxComputerCPUUsage", "90"},
        {"TCP_PORT_CONNECT_TO_AUDIO", "443"},
        {"SEND_BUFFER_SIZE", "262144"},
        {"RECEIVE_BUFFER_SIZE", "262144"},
        {"USE_MY_BUFFER_SIZE", "N"},
        {"RECORD_FRAME_RATE2", "4"},
        {"GOOD_CONNECTION1", "Y"},
        {"AUTO_ADJUST_GOOD_CONNECTION", "Y"},
        {"DELTA_SIZE_FOR_GOOD_CONNECTION1", "0"},
        {"DELTA_SIZE_FOR_POOR_CONNECTION1", "0"},
        {"PASS_THROUGH", ""},
        {"USE_WELL_KNOWN_DOMAIN", "N"},
        {"DEFAULT_AUDIO_MODE", ""},
        {"AUDIO_API", "0"},
        {"VCODEC", "0"},
        {"VIDEO_LOSS", "0"},
        {"CAMERA_SELECTED", ""},
        {"PROXY_USER_NAME", ""},
        {"PROXY_PASSWORD", ""},
        {"USE_MAX_RESOLUTION_VIDEO", ""},
        {"HIGH_IMAGE_QUALITY_IN_PERCENTAGE", "75"},
        {"MY_ENABLE_TELEPRESENCE", "N"},
        {"MY_CAMERA_IN_MIRROR_IMAGE", "N"},
        {"UDP_AUDIO_OK", "Y"},
        {"UDP_VIDEO_OK", "Y"},
        {"DISPLAY_RECORDING_VIEWER", "N"},
        {"EMAIL_CLIENT_TYPE", "0"},
        {"TURN_OFF_VIDEO", "N"},
        {"ALLOW_ALL_CONTROL", "N"},
        {"CACHED_JOIN_MEETING_ID", ""},
        {"DESKTOP_QUALITY_MIN1", "30"},
        {"DESKTOP_QUALITY_MAX1", "30"},
        {"CLIENT_HIDE_SERVER_ADDRESS", "N"},
        {"RECOGNIZE_MANUFACTURER", "Y"},
        {"RECORDING_QUALITY", "50"},
        {"ENABLE_DESKTOP_STREAMING", "Y"},
        {"ENABLE_CAMERA_DEVICE", "Y"},
        {"ENABLE_AUDIO_DEVICE", "Y"},
        {"DISABLE_VIDEO_RECORDING", "N"},
        {"DISABLE_REMEMBER_ME", "N"},
        {"MAX_AVERAGE_MIC_VOLUME_IN_FRAME2", "5000"},
        {"USE_DPI_FOR_IMAGE_BUFFER", "N"},
        {"FORCE_SUPPORTEE_TO_BE_PRESENTER", "N"},
        {"SUPPORTEE_NOT_IN_SERVICE_MODE", "N"},
        {"RECORDING_STORAGE_FILE_PATH", c.m_sDesktopFolder},
        {"ENABLE_AUTO_RECORDING", "N"},
        {"IS_PUSH", "Y"},
        {"VIDEO_CHANNEL_DELAY1", "10"},
        {"VIDEO_CHANNEL_DELAY2", "10"},
    };
}

// Has one key more than ListA, QA_TEST, and the same default values for the rest.
ConfigurationKeys::KeyList ConfigurationKeys::ListC(const Context& c) {
    KeyList v = ListA(c);
    // CLIENT_NAME moves up three places, from behind OEM_ID to in front of PUBLISHER_URL.
    MoveAfter(v, "CLIENT_NAME", "OUTLOOK_OK");
    // All seven run keys are named, so this changes their order without losing one.
    ReorderMicRun(v, {"USER_MIC_BOOST", "RESTORE_USER_MIC_BOOST", "USER_MIC_BOOST_VALUE", "USER_MIC_AGC", "QALog",
                      "MIC_UID", "SPEAKER_UID"});
    // QA_TEST lands between MAX_RECORDING and SU_INTERVAL1.
    v.insert(Find(v, "MAX_RECORDING") + 1, {"QA_TEST", "N"});
    return v;
}

// Has one key fewer than ListA and a different default for GUI_ABOUT_URL.
ConfigurationKeys::KeyList ConfigurationKeys::ListB(const Context& c) {
    KeyList v = ListA(c);
    // The erase needs the key to be in ListA, as erasing end() is undefined. The microphone order
    // given below leaves the key out too.
    v.erase(Find(v, "RESTORE_USER_MIC_BOOST"));
    // TRACE_LEVEL opens ListA, so after this move the list begins with GUI_REMEMBER_PASSWORD.
    MoveAfter(v, "TRACE_LEVEL", "AUTO_START_SHARING");
    // The five keys stand right after GUI_ABOUT_URL, in this order.
    MoveAfter(v, "VIEWER_SCALE", "GUI_ABOUT_URL");
    // Each move inserts directly behind GUI_ABOUT_URL and pushes the earlier ones down, so the
    // calls run backwards: the list ends up with ABOUT_URL, PUBLISHER, CACHED_ROUTER_SERVER_IP,
    // ACCESSIBLE_SERVER, VIEWER_SCALE. Swapping two calls swaps their keys in the result.
    MoveAfter(v, "ACCESSIBLE_SERVER", "GUI_ABOUT_URL");
    MoveAfter(v, "CACHED_ROUTER_SERVER_IP", "GUI_ABOUT_URL");
    MoveAfter(v, "PUBLISHER", "GUI_ABOUT_URL");
    MoveAfter(v, "ABOUT_URL", "GUI_ABOUT_URL");
    ReorderMicRun(v, {"USER_MIC_BOOST", "USER_MIC_BOOST_VALUE", "USER_MIC_AGC", "QALog", "MIC_UID", "SPEAKER_UID"});
    // Assigned from a temporary: GCC 12 takes a literal assigned here for an overlapping copy.
    Find(v, "GUI_ABOUT_URL")->second = std::string("0");
    return v;
}
