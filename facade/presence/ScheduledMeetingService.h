#pragma once

#include <optional>
#include <string>
#include <vector>

#include "facade/presence/ScheduledMeeting.h"

// The user's scheduled meetings on the account server: the list (fetched once and cached
// until an edit or a new initialisation), one meeting by id, an edit, and the audio server's
// copy of a meeting's access codes. Called from the scheduling dialog's thread; the cache has
// its own lock all the same.
class ScheduledMeetingService {
public:
    static constexpr const char* LIST_PATH = "/as/wapi/get_scheduled_meeting_list";
    static constexpr const char* EDIT_PATH = "/as/wapi/edit_scheduled_meeting";
    static constexpr const char* AUDIO_EDIT_PATH = "/as/capi/edit_access_code";
    static constexpr int MAX_PAGE = 131072;

    // The cached list into vList. A failed fetch is not repeated until an edit or a new
    // initialisation; until then every call answers false with that failure's reason.
    static bool GetList(std::vector<ScheduledMeeting>& vList, std::optional<std::string>& oError);
    // The meeting with this numeric id; uMeeting is untouched when there is none.
    static bool GetMeeting(int iMeetingId, ScheduledMeeting& uMeeting);
    static bool EditMeeting(const ScheduledMeeting& uMeeting, std::optional<std::string>& oError);
    // Asks the audio server to change the meeting's access codes; the outcome is only logged,
    // so the answer is always false.
    static bool EditAccessCodeFromAudioServer(int iMeetingId, int iMeetingTime, bool bIsRecurring, bool bIsScheduled,
                                              int iHostAccessCode, int iAttendeeAccessCode);

    // The records of a list page. bFromAccountServer: access codes come scrambled.
    static std::vector<ScheduledMeeting> ParseList(const std::string& sPage, bool bFromAccountServer);
    // "1234-56789" from "123456789"; texts of four characters or fewer stay as they are.
    static std::string MeetingIdText(const std::string& sId);
    // The page with its password and access-code values left out (for the log).
    static std::string MaskPage(const std::string& sPage);
    // The edit's path and query (also what the tests compare against).
    static std::string BuildEditPath(const ScheduledMeeting& uMeeting, bool& bUseIntegratedAudio);
};
