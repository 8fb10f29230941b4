#include "media/MediaSenderTable.h"

#include <array>
#include <utility>

const MediaSenderTable::Row* MediaSenderTable::Find(int iCommand) const
{
    for (const Row& r : m_vRows)
        if (r.iCommand == iCommand)
            return &r;
    return nullptr;
}

uint8_t MediaSenderTable::SendersOf(int iCommand) const
{
    const Row* r = Find(iCommand);
    return r ? r->cSenders : uint8_t(FROM_NOBODY);
}

const char* MediaSenderTable::Name(int iCommand) const
{
    const Row* r = Find(iCommand);
    return r ? r->sName : "unknown";
}

std::string MediaSenderTable::SendersText(uint8_t cSenders) const
{
    const std::array<std::pair<uint8_t, const char*>, 4> kWords = {{
        {FROM_ROUTER, m_sRouter},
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

MediaSenderTable::Verdict MediaSenderTable::Judge(int iCommand, int iInnerSender, const Facts& uFacts) const
{
    const uint8_t cSenders = SendersOf(iCommand);
    if (cSenders == FROM_NOBODY)
        return Verdict::LOCAL_ONLY;
    // A participant speaks only for itself: the id its packet carries inside is the one the
    // router stamped outside.
    if (!uFacts.bRouterRoad && iInnerSender != uFacts.iOuterSender)
        return Verdict::INNER_NOT_OUTER;
    if ((cSenders & FROM_ROUTER) && uFacts.bRouterRoad)
        return Verdict::TAKEN;
    // A participant's own media: its own id, vouched for by the router or by the meeting door
    // that took its outer packet.
    if (cSenders & FROM_PARTICIPANT)
        return Verdict::TAKEN;
    if (((cSenders & FROM_PRESENTER) && uFacts.bPresenter) || ((cSenders & FROM_HOST) && uFacts.bHost))
        return Verdict::TAKEN;
    return Verdict::NOT_IN_ROW;
}
