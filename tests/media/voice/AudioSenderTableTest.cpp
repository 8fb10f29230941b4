// Who may send an audio ('M') command from the network: the rows of the audio sender list and
// the inner/outer rule they share with the video client's.

#include <gtest/gtest.h>

#include "media/voice/AudioSenderTable.h"
#include "support/AudioCommands.h"

namespace {

// One case a line: the road (the router's side, or a participant's carrier with its id), the
// id inside, and the verdict.
TEST(AudioSenderTableTest, RowsAndTheInnerSender)
{
    using T = AudioSenderTable;
    using V = T::Verdict;
    namespace C = AudioMediaCommand;
    // The two ids differ from each other and from 0, the id that the rows treat as the router's. A
    // row with inner 5 and outer 7 therefore names another participant, and one with inner 0 and
    // outer 7 names the router.
    constexpr int VICTIM = 5, ATTENDEE = 7;
    struct Case {
        const char* sName;
        int iCommand;
        int iInner;
        // True for what comes from the router's side, whether carried or as a datagram. On this
        // road the inner id may differ from the outer one: inner 5 with outer 0 is TAKEN.
        bool bRouterRoad;
        // The carrier's sender id. Rows that stand for a datagram have no carrier and put -1 here.
        int iOuter;
        // The rows also fix which verdict wins when several would fit. Command 41 with inner 0 and
        // outer 7 is LOCAL_ONLY although the ids differ, so the command is judged before the ids.
        // Command 20 from the attendee is INNER_NOT_OUTER when it names the router and NOT_IN_ROW
        // under its own id, so the ids are judged before the sender's place in the row.
        V eVerdict;
    };
    // Voice, heartbeat and dump commands are tried on more than one road. The numbers meant for
    // use inside the client are LOCAL_ONLY even when the router sends them, and so is 99, which
    // has no row: an unknown number is refused, not let through.
    const Case vCases[] = {
        {"voice passed on by the router", C::SPEAKER_VOICE_ALL, VICTIM, true, 0, V::TAKEN},
        {"voice datagram of the router's side", C::SPEAKER_VOICE_ALL, VICTIM, true, -1, V::TAKEN},
        {"attendee's own voice", C::SPEAKER_VOICE_ALL, ATTENDEE, false, ATTENDEE, V::TAKEN},
        {"attendee's voice naming another", C::SPEAKER_VOICE_ALL, VICTIM, false, ATTENDEE, V::INNER_NOT_OUTER},
        {"attendee's voice naming the router", C::SPEAKER_VOICE_ALL, 0, false, ATTENDEE, V::INNER_NOT_OUTER},
        {"attendee's own second voice command", C::SPEAKER_VOICE_ALL_2, ATTENDEE, false, ATTENDEE, V::TAKEN},
        {"second voice command naming another", C::SPEAKER_VOICE_ALL_2, VICTIM, false, ATTENDEE, V::INNER_NOT_OUTER},
        {"router's heartbeat", C::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, true, -1, V::TAKEN},
        {"attendee's own 20", C::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, ATTENDEE, false, ATTENDEE, V::NOT_IN_ROW},
        {"attendee's 20 naming the router", C::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT, 0, false, ATTENDEE, V::INNER_NOT_OUTER},
        {"audio server's heartbeat", C::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, 44, true, -1, V::TAKEN},
        {"attendee's own 36", C::ACROUTER_MEDIA_HEART_BEAT_WCCLIENT, ATTENDEE, false, ATTENDEE, V::NOT_IN_ROW},
        {"attendee's own dump request", C::PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, ATTENDEE, false, ATTENDEE, V::TAKEN},
        {"dump request naming another", C::PARTICIPANT_DUMP_MEDIA_DEBUG_LOG_ALL, VICTIM, false, ATTENDEE, V::INNER_NOT_OUTER},
        {"41 under the router's id from an attendee", C::MEDIA_CAPTURE_SPEAKER, 0, false, ATTENDEE, V::LOCAL_ONLY},
        {"attendee's own 41", C::MEDIA_CAPTURE_SPEAKER, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"41 carried by the router", C::MEDIA_CAPTURE_SPEAKER, 0, true, 0, V::LOCAL_ONLY},
        {"41 datagram", C::MEDIA_CAPTURE_SPEAKER, 0, true, -1, V::LOCAL_ONLY},
        {"attendee's 34", C::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"34 carried by the router", C::SELF_INIT_SEARCH_SUITABLE_MIC_DEVICE, 0, true, 0, V::LOCAL_ONLY},
        {"35 from an attendee", C::SELF_PROCESS_SEARCH_SUITABLE_MIC_DEVICE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"19 from the router", C::MEDIA_HEART_BEAT, 0, true, 0, V::LOCAL_ONLY},
        {"21 echoed", C::PARTICIPANT_MEDIA_HEART_BEAT_ROUTER, ATTENDEE, true, -1, V::LOCAL_ONLY},
        {"23 from an attendee", C::SELF_SET_MIC_DEVICE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"24 from the router", C::SELF_SET_SPEAKER_DEVICE, 0, true, 0, V::LOCAL_ONLY},
        {"27 from an attendee", C::SELF_SET_MIC_DEVICE_CONTROL_VOLUME_VALUE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"30 from the router", C::SELF_GET_SPEAKER_DEVICE_CONTROL_VOLUME_VALUE, 0, true, -1, V::LOCAL_ONLY},
        {"31 from an attendee", C::SELF_RESTORE_MIC_DEVICE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"33 from an attendee", C::SELF_MATCH_SPEAKER_DEIVCE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"37 echoed", C::WCCLIENT_MEDIA_HEART_BEAT_ACROUTER, 44, true, -1, V::LOCAL_ONLY},
        {"38 from the router", C::MEDIA_MIC_LIST_CHANGED, 0, true, 0, V::LOCAL_ONLY},
        {"39 from an attendee", C::MEDIA_SPEAKER_LIST_CHANGED, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"40 from the router", C::MEDIA_REMOVE_CHANNEL, VICTIM, true, 0, V::LOCAL_ONLY},
        {"43 from an attendee", C::MEDIA_INTERNAL_VOICE, ATTENDEE, false, ATTENDEE, V::LOCAL_ONLY},
        {"a number without a row", 99, 0, true, 0, V::LOCAL_ONLY},
    };
    for (const Case& c : vCases) {
        T::Facts u;
        u.bRouterRoad = c.bRouterRoad;
        u.iOuterSender = c.iOuter;
        // The verdicts are compared as ints so that a failure prints two readable numbers, with
        // the row's name behind them.
        EXPECT_EQ(int(T::Judge(c.iCommand, c.iInner, u)), int(c.eVerdict)) << c.sName;
    }
    // Every number of the vocabulary has its row, under its own name.
#define QL_AUDIO_ROW_NAMED(sName, iNumber) EXPECT_STREQ(T::Name(iNumber), #sName);
    // The command list calls the macro once for each name and number, and the macro turns the name
    // into text. A command that joins the list without a row of the same name in the table fails
    // here, with no case to add by hand.
    QL_AUDIO_COMMAND_LIST(QL_AUDIO_ROW_NAMED)
#undef QL_AUDIO_ROW_NAMED
    EXPECT_EQ(T::SendersText(T::SendersOf(C::ROUTER_MEDIA_HEART_BEAT_PARTICIPANT)),
              "the meeting router or the audio conferencing server");
    // The text for a command that no network sender may give.
    EXPECT_EQ(T::SendersText(T::SendersOf(C::MEDIA_CAPTURE_SPEAKER)), "this client");
}

}  // namespace
