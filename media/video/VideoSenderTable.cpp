#include "media/video/VideoSenderTable.h"

// The rows are read in the class's scope, where the FROM_ names stand.
const MediaSenderTable& VideoSenderTable::Table()
{
#define QL_VIDEO_SENDER_ROW(sName, cSenders) MediaSenderTable::Row{VideoMediaCommand::sName, #sName, uint8_t(cSenders)},
    static constexpr MediaSenderTable::Row kRows[] = {QL_VIDEO_SENDER_LIST(QL_VIDEO_SENDER_ROW)};
#undef QL_VIDEO_SENDER_ROW
    static constexpr MediaSenderTable kTable(kRows, "the video router");
    return kTable;
}
