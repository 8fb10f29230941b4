#include "converter/VoiceTrack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Recording/Player/PlayTimePacket.h"
#include "Recording/Player/RecordingItem.h"
#include "converter/ConversionAccount.h"
#include "tools/SpeexToneEncoder.h"

namespace {

using Samples = std::vector<int16_t>;
using Ticks = std::vector<std::unique_ptr<PlayTimePacket>>;

// A tone in Speex packets, with ticks that carry none (the decoder conceals them) and packets
// of bytes that are no Speex at all.
Ticks Recording(int iTicks) {
    SpeexToneEncoder oTone(440.0);
    Ticks v;
    for (int t = 0; t < iTicks; ++t) {
        auto p = std::make_unique<PlayTimePacket>();
        if (t % 7 != 3) {
            const std::vector<uint8_t> s = t % 11 == 5 ? std::vector<uint8_t>(40, 0xA5) : oTone.NextPacket();
            auto* pItem = new RecordingItem();
            pItem->m_iPacketType = RecordingItem::VOICE;
            pItem->m_iLength = static_cast<int32_t>(s.size());
            pItem->m_sData = new uint8_t[s.size()];
            std::memcpy(pItem->m_sData, s.data(), s.size());
            p->m_oVoicePacketList.push_back(pItem);
        }
        v.push_back(std::move(p));
    }
    return v;
}

Samples Decode(VoiceTrack& o, PlayTimePacket* pSlot) {
    Samples s(VoiceTrack::SAMPLES_PER_TICK);
    o.DecodeTick(pSlot, s.data());
    return s;
}

}  // namespace

// Every tick's sound is the same whether the ticks after it were decoded ahead or not, however
// many of them were queued (up to more than may be).
TEST(VoiceTrack, TheSoundIsTheSameWithOrWithoutDecodingAhead) {
    const Ticks vTicks = Recording(40);
    for (size_t iAhead : {size_t(1), size_t(3), VoiceTrack::TICKS_AHEAD + 4}) {
        ConversionAccount uAlone, uAhead;
        VoiceTrack oAlone(uAlone), oAhead(uAhead);
        oAlone.Setup();
        oAhead.Setup();
        for (size_t t = 0; t < vTicks.size(); ++t) {
            ASSERT_EQ(Decode(oAlone, vTicks[t].get()), Decode(oAhead, vTicks[t].get()))
                << "tick " << t << ", " << iAhead << " ahead";
            for (size_t k = 1; k <= iAhead && t + k < vTicks.size(); ++k)
                if (!oAhead.RunAhead(vTicks[t + k].get()))
                    break;
        }
        EXPECT_EQ(uAlone.iVoicePackets, uAhead.iVoicePackets) << iAhead;
        EXPECT_EQ(uAlone.iConcealedTicks, uAhead.iConcealedTicks) << iAhead;
    }
}

// Ticks queued that the replay does not reach (it went elsewhere, or stopped) are dropped: the
// tick replayed still gets its sound, counted once, and Close ends with ticks still queued.
TEST(VoiceTrack, TicksQueuedButNotReplayedAreDropped) {
    const Ticks vTicks = Recording(6);
    ConversionAccount u;
    VoiceTrack o(u);
    o.Setup();
    Decode(o, vTicks[0].get());
    ASSERT_TRUE(o.RunAhead(vTicks[1].get()));
    ASSERT_TRUE(o.RunAhead(vTicks[2].get()));
    Decode(o, vTicks[3].get());
    EXPECT_EQ(u.iVoicePackets + u.iConcealedTicks, 2);
    ASSERT_TRUE(o.RunAhead(vTicks[4].get()));
    ASSERT_TRUE(o.RunAhead(vTicks[5].get()));
    o.Close();
    Decode(o, vTicks[5].get());
    EXPECT_EQ(u.iVoicePackets + u.iConcealedTicks, 3);
}
