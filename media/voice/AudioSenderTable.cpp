#include "media/voice/AudioSenderTable.h"

// The rows are read in the class's scope, where the FROM_ names stand.
const MediaSenderTable& AudioSenderTable::Table()
{
#define QL_AUDIO_SENDER_ROW(sName, cSenders) MediaSenderTable::Row{AudioMediaCommand::sName, #sName, uint8_t(cSenders)},
    static constexpr MediaSenderTable::Row kRows[] = {QL_AUDIO_SENDER_LIST(QL_AUDIO_SENDER_ROW)};
#undef QL_AUDIO_SENDER_ROW
    static constexpr MediaSenderTable kTable(kRows, "the meeting router or the audio conferencing server");
    return kTable;
}
