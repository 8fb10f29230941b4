#include "media/output/FFmpegLog.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "support/MyLog.h"

namespace {
// FFmpeg may build one line from several calls; a record is written per whole line. A line
// that never ends is cut at this size rather than held without bound.
constexpr size_t kMaxLine = 4096;

void Route(void* pContext, int iLevel, const char* sFormat, va_list args) {
    // The level FFmpeg's own printer would honour (the benchmarks lower it, for example).
    if (iLevel > av_log_get_level())
        return;
    const int iSeverity = FFmpegLog::Severity(iLevel);
    if (iSeverity < 0)
        return;
    thread_local std::string t_sLine;
    thread_local int t_iLineSeverity = 0;
    thread_local int t_iPrintPrefix = 1;
    char sPiece[1024];
    if (av_log_format_line2(pContext, iLevel, sFormat, args, sPiece, sizeof(sPiece), &t_iPrintPrefix) < 0)
        return;
    if (t_sLine.empty() || iSeverity > t_iLineSeverity)
        t_iLineSeverity = iSeverity;
    t_sLine += sPiece;
    const bool bEnded = !t_sLine.empty() && t_sLine.back() == '\n';
    if (!bEnded && t_sLine.size() < kMaxLine)
        return;
    while (!t_sLine.empty() && (t_sLine.back() == '\n' || t_sLine.back() == '\r'))
        t_sLine.pop_back();
    if (!t_sLine.empty())
        LOG_WRITE("FFmpegLog::Route", t_iLineSeverity, "%s", t_sLine.c_str());
    t_sLine.clear();
    t_iPrintPrefix = 1;
}
}  // namespace

void FFmpegLog::Install() {
    static std::once_flag s_uOnce;
    std::call_once(s_uOnce, [] { av_log_set_callback(&Route); });
}

int FFmpegLog::Severity(int iLevel) {
    if (iLevel <= AV_LOG_ERROR)
        return 3;
    if (iLevel <= AV_LOG_WARNING)
        return 2;
    if (iLevel <= AV_LOG_INFO)
        return 0;
    return -1;
}
