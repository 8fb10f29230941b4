#include "media/video/VideoSenderTable.h"

#include <array>
#include <utility>

// The rows are read in the class's scope, where the FROM_ names stand.
const VideoSenderTable::Row* VideoSenderTable::Find(int iCommand)
{
#define QL_VIDEO_SENDER_ROW(sName, cSenders) Row{VideoMediaCommand::sName, #sName, uint8_t(cSenders)},
    static constexpr Row kRows[] = {QL_VIDEO_SENDER_LIST(QL_VIDEO_SENDER_ROW)};
#undef QL_VIDEO_SENDER_ROW
    for (const Row& r : kRows)
        if (r.iCommand == iCommand)
            return &r;
    return nullptr;
}

uint8_t VideoSenderTable::SendersOf(int iCommand)
{
    const Row* r = Find(iCommand);
    return r ? r->cSenders : uint8_t(FROM_NOBODY);
}

const char* VideoSenderTable::Name(int iCommand)
{
    const Row* r = Find(iCommand);
    return r ? r->sName : "unknown";
}

std::string VideoSenderTable::SendersText(uint8_t cSenders)
{
    static constexpr std::array<std::pair<uint8_t, const char*>, 4> kWords = {{
        {FROM_VIDEO_ROUTER, "the video router"},
        {FROM_PARTICIPANT, "the participant itself"},
        {FROM_PRESENTER, "the presenter"},
        {FROM_HOST, "the host"},
    }};
    std::string s;
    for (const auto& [cBit, sWord] : kWords)
        if (cSenders & cBit)
            s += (s.empty() ? "" : " or ") + std::string(sWord);
    return s.empty() ? std::string("this client") : s;
}

VideoSenderTable::Verdict VideoSenderTable::Judge(int iCommand, int iInnerSender, const Facts& uFacts)
{
    const uint8_t cSenders = SendersOf(iCommand);
    if (cSenders == FROM_NOBODY)
        return Verdict::LOCAL_ONLY;
    // A participant speaks only for itself: the id its packet carries inside is the one the
    // router stamped outside.
    if (!uFacts.bRouterRoad && iInnerSender != uFacts.iOuterSender)
        return Verdict::INNER_NOT_OUTER;
    if ((cSenders & FROM_VIDEO_ROUTER) && uFacts.bRouterRoad)
        return Verdict::TAKEN;
    // A participant's own camera and viewing: its own id, vouched for by the router or by
    // the meeting door that took its outer packet.
    if (cSenders & FROM_PARTICIPANT)
        return Verdict::TAKEN;
    if (((cSenders & FROM_PRESENTER) && uFacts.bPresenter) || ((cSenders & FROM_HOST) && uFacts.bHost))
        return Verdict::TAKEN;
    return Verdict::NOT_IN_ROW;
}
