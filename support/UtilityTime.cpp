// Utility's clocks, time zone and date texts.
#include "support/Utility.h"

#include <algorithm>
#include <ctime>

#include "platform/HighResolutionClock.h"
#include "support/MyLog.h"

// ---- Clocks ------------------------------------------------------------------------------

int64_t Utility::GetMilliseconds() {
    // Multiplying before dividing keeps the fraction of a second: a counter of 2500000 at a
    // frequency of 1000000 gives 2500, where dividing first would give 2000.
    return HighResolutionClock::GetCounter() * 1000 / HighResolutionClock::GetFrequency();
}

// Counts from the first call of this method, not from program start, so the first caller reads
// about 0. The result stays at 0xFFFFFFFF instead of wrapping once about 4295 seconds have passed.
uint32_t Utility::GetElapsedMicroseconds() {
    // The start reading is taken once, by whichever thread calls first.
    static const int64_t s_iStart = HighResolutionClock::GetCounter();
    const int64_t iNow = HighResolutionClock::GetCounter();
    double dSeconds =
        static_cast<double>(iNow - s_iStart) / static_cast<double>(HighResolutionClock::GetFrequency());
    // Single precision on purpose: the bandwidth probe was tuned against this resolution.
    float fSeconds = static_cast<float>(dSeconds);
    // A float holds 24 significant bits, so the steps grow with the elapsed time: about 2
    // microseconds after 16 seconds, about 244 after an hour.
    double dMicro = static_cast<double>(fSeconds) * 1000000.0;
    // Must come before the cast below, because converting a double outside the range of uint32_t
    // is undefined.
    if (dMicro >= 4294967295.0)
        return 0xFFFFFFFFu;
    return dMicro <= 0 ? 0u : static_cast<uint32_t>(dMicro);
}

uint32_t Utility::GetElapsedSeconds() {
    return GetElapsedMicroseconds();
}

// ---- Time and dates ----------------------------------------------------------------------

int Utility::GetTimeZoneOffset() {
    // Both structs describe the same moment, but mktime reads the UTC fields as if they were
    // local, so the two results differ by the zone's offset. At UTC+1 and 10:00 UTC, uLocal
    // converts back to 10:00 UTC and uUtc to 09:00 UTC, which gives 1.
    std::time_t now = std::time(nullptr);
    std::tm uLocal {}, uUtc {};
    localtime_r(&now, &uLocal);
    gmtime_r(&now, &uUtc);
    // Makes mktime read the UTC fields as standard time, so the result is the zone's standard
    // offset in summer too.
    uUtc.tm_isdst = 0;
    std::time_t tLocal = std::mktime(&uLocal);
    std::time_t tUtc = std::mktime(&uUtc);
    // The division truncates toward zero to whole hours: 19800 seconds give 5.
    return static_cast<int>(static_cast<long long>(tLocal - tUtc) / 3600);
}

// Gives local time such as "2024/03/05 13:05:09". Zero, negative and unconvertible times are
// logged and give an empty text.
std::string Utility::InToStringTime(int64_t iTimeInSecond) {
    if (iTimeInSecond <= 0) {
        LOG_WRITE("Utility::InToStringTime", 2, "invalid iTimeInSecond = %lld",
                  static_cast<long long>(iTimeInSecond));
        return std::string();
    }
    std::time_t t = static_cast<std::time_t>(iTimeInSecond);
    std::tm uLocal {};
    char sText[32];
    // localtime_r comes first so that strftime never formats an unfilled struct. A strftime result
    // of 0 means the text did not fit, and sText must not be read then.
    if (!localtime_r(&t, &uLocal) ||
        std::strftime(sText, sizeof(sText), "%Y/%m/%d %H:%M:%S", &uLocal) == 0) {
        LOG_WRITE("Utility::InToStringTime", 2, "invalid iTimeInSecond = %lld",
                  static_cast<long long>(iTimeInSecond));
        return std::string();
    }
    return sText;
}

namespace {
enum class DateOrder { YMD, YDM, DMY, MDY };
enum class TimeKind { None, H24, H12 };

// One output format and the locale ids that share it.
struct LocaleRow {
    DateOrder eOrder;
    const char* sSeparator;
    TimeKind eTime;
    std::vector<int> vIds;
};

// Built once, on the first call, and kept for the life of the program, so the returned reference
// stays valid. An id in no row gets the defaults set in ConvertDateTimeFormat.
const std::vector<LocaleRow>& LocaleTable() {
    static const std::vector<LocaleRow> s_vTable = {
        {DateOrder::YMD, "-", TimeKind::None,
         {1025, 2049, 3073, 4097, 5121, 6145, 7169, 8193, 9217, 10241, 11265, 12289, 13313, 14337,
          15361, 16385}},
        {DateOrder::YMD, "-", TimeKind::H24, {1045, 1053, 1107, 2052, 3084}},
        {DateOrder::YMD, ".", TimeKind::H24, {1038, 1062, 1063, 1104, 1142}},
        {DateOrder::YMD, "/", TimeKind::H24, {1041, 1105, 1125, 1144}},
        {DateOrder::YMD, "-", TimeKind::H12, {1042, 1052, 1115}},
        {DateOrder::YMD, "/", TimeKind::H12, {1028, 1056, 1077, 1078, 1114, 2128, 7177}},
        {DateOrder::YDM, "/", TimeKind::H12, {1074}},
        {DateOrder::DMY, "-", TimeKind::H24,
         {1030, 1043, 1080, 1081, 1093, 1095, 1096, 1098, 1099, 1100, 1102, 1103, 1122, 1135, 1137,
          2117, 13322, 16393}},
        {DateOrder::DMY, ".", TimeKind::H24,
         {1026, 1029, 1031, 1035, 1044, 1048, 1049, 1050, 1051, 1058, 1060, 1061, 1064, 1069, 1071,
          1079, 1087, 1088, 1092, 1097, 1133, 2055, 2064, 2068, 2074, 2077, 2115, 2143, 3079, 3098,
          4103, 4108, 4122, 5127, 5146}},
        {DateOrder::DMY, "/", TimeKind::H24,
         {1027, 1034, 1036, 1037, 1040, 1054, 1057, 1082, 1086, 1091, 1106, 1108, 1110, 1128, 1131,
          1134, 1150, 1154, 1155, 1156, 1160, 2057, 2060, 2067, 2108, 2110, 3076, 3082, 3179, 5124,
          5132, 6153, 6156, 12298}},
        {DateOrder::DMY, "-", TimeKind::H12, {1094, 1101, 1111}},
        {DateOrder::DMY, ".", TimeKind::H12, {1039, 1059, 1067, 1068, 1118, 2092}},
        {DateOrder::DMY, "/", TimeKind::H12,
         {1032, 1066, 1089, 1117, 1130, 1136, 1153, 1158, 2058, 2155, 3081, 4100, 4105, 4106, 5129,
          5130, 7178, 8201, 8202, 9225, 9226, 10249, 10250, 11273, 11274, 14346, 15370, 16394,
          17417, 17418, 18441, 18442, 19466, 20490}},
        {DateOrder::MDY, ".", TimeKind::H24, {1157}},
    };
    return s_vTable;
}

// Decimal digits only (leading zeros allowed); false for anything else or an overflow.
bool ReadNumber(const std::string& s, int& iValue) {
    // Nine digits are at most 999999999, which fits an int, so the loop below cannot overflow.
    if (s.empty() || s.size() > 9)
        return false;
    iValue = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        iValue = iValue * 10 + (c - '0');
    }
    return true;
}
}  // namespace

// Takes "Y/M/D h:m" or "Y/M/D h:m:s" and fills uRequest with the numbers and the locale's texts.
// Every check that returns false comes before the first write, so a refused text leaves uRequest
// as it was.
bool Utility::ConvertDateTimeFormat(const char* sDateTime, int iLocaleId, const char* sAM,
                                    const char* sPM, bool bDesignatorFirst,
                                    DateTimeFormatRequest& uRequest) {
    if (!sDateTime)
        return false;
    std::vector<std::string> vParts, vDate, vTime;
    SplitString(sDateTime, " ", vParts);
    if (vParts.size() != 2)
        return false;
    SplitString(vParts[0], "/", vDate);
    if (vDate.size() != 3)
        return false;
    SplitString(vParts[1], ":", vTime);
    if (vTime.size() != 2 && vTime.size() != 3)
        return false;
    const bool bHasSecond = vTime.size() == 3;
    // Missing seconds count as 0 in m_hSecond, but the time texts below do not gain a ":00".
    const std::string sSecond = bHasSecond ? vTime[2] : std::string("00");
    int iYear, iMonth, iDay, iHour, iMinute, iSecond;
    if (!ReadNumber(vDate[0], iYear) || !ReadNumber(vDate[1], iMonth) ||
        !ReadNumber(vDate[2], iDay) || !ReadNumber(vTime[0], iHour) ||
        !ReadNumber(vTime[1], iMinute) || !ReadNumber(sSecond, iSecond))
        return false;

    std::string s12Hour;
    // Only hours above 12 are rewritten: "13:05:09" becomes "1:05:09", while "09:05" and "12:30"
    // are copied with their digits unchanged.
    if (iHour > 12) {
        s12Hour = std::to_string(iHour - 12) + ":" + vTime[1];
        if (bHasSecond)
            s12Hour += ":" + vTime[2];
    } else {
        s12Hour = vParts[1];
    }
    const bool bPM = iHour >= 12;

    uRequest.m_hYear = static_cast<uint16_t>(iYear);
    uRequest.m_hMonth = static_cast<uint16_t>(iMonth);
    uRequest.m_hDay = static_cast<uint16_t>(iDay);
    uRequest.m_hHour = static_cast<uint16_t>(iHour);
    uRequest.m_hMinute = static_cast<uint16_t>(iMinute);
    uRequest.m_hSecond = static_cast<uint16_t>(iSecond);
    // The 24-hour fields keep the hour as read; m_hHour may be lowered in the 12-hour branch
    // below.
    uRequest.m_hHour24 = static_cast<uint16_t>(iHour);
    uRequest.m_hMinute24 = static_cast<uint16_t>(iMinute);
    uRequest.m_b24Hour = true;

    // The format for a locale id that no row lists.
    DateOrder eOrder = DateOrder::MDY;
    std::string sSeparator = "/";
    TimeKind eTime = TimeKind::H12;
    for (const LocaleRow& uRow : LocaleTable()) {
        if (std::find(uRow.vIds.begin(), uRow.vIds.end(), iLocaleId) != uRow.vIds.end()) {
            eOrder = uRow.eOrder;
            sSeparator = uRow.sSeparator;
            eTime = uRow.eTime;
            break;
        }
    }
    // The dates are joined from the input's own pieces, not from the numbers, so leading zeros
    // survive: "2024/03/05" with id 1031 gives "05.03.2024".
    const std::string &sY = vDate[0], &sM = vDate[1], &sD = vDate[2];
    switch (eOrder) {
    case DateOrder::YMD:
        uRequest.m_sDate = sY + sSeparator + sM + sSeparator + sD;
        break;
    case DateOrder::YDM:
        uRequest.m_sDate = sY + sSeparator + sD + sSeparator + sM;
        break;
    case DateOrder::DMY:
        uRequest.m_sDate = sD + sSeparator + sM + sSeparator + sY;
        break;
    case DateOrder::MDY:
        uRequest.m_sDate = sM + sSeparator + sD + sSeparator + sY;
        break;
    }
    // TimeKind::None takes neither branch, so m_sTime and m_sMarker keep what the caller had in
    // them.
    if (eTime == TimeKind::H24) {
        uRequest.m_sTime = vParts[1];
    } else if (eTime == TimeKind::H12) {
        uRequest.m_b24Hour = false;
        // A null designator becomes an empty marker, since a string must not be built from a null
        // pointer.
        uRequest.m_sMarker = bPM ? (sPM ? sPM : "") : (sAM ? sAM : "");
        if (bPM)
            uRequest.m_hHour = static_cast<uint16_t>(iHour - 12);
        // With "PM", 13:05 reads "PM 1:05" or "1:05 PM".
        uRequest.m_sTime = bDesignatorFirst ? uRequest.m_sMarker + " " + s12Hour
                                            : s12Hour + " " + uRequest.m_sMarker;
    }
    return true;
}

bool Utility::ConvertDateTimeFormat(DateTimeFormatRequest& uRequest) {
    // The texts are copied because uRequest is also the output: the other overload writes to it
    // while it still holds pointers to its inputs.
    const std::string sInput = uRequest.m_sInput;
    const std::string sAM = uRequest.m_sAM, sPM = uRequest.m_sPM;
    return ConvertDateTimeFormat(sInput.c_str(), uRequest.m_iLocaleId, sAM.c_str(), sPM.c_str(),
                                 uRequest.m_bDesignatorFirst, uRequest);
}
