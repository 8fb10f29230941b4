/*
 * Checks how the rows of handler families are merged into a table indexed by command, and how one
 * slot of that table runs. Two tests look at the real families: filling a table from them gives no
 * conflict, and chosen commands have the expected family at each step. The other two use small
 * made-up rows and slots whose handlers append a word to g_vRan, so that order and number of runs
 * can be compared. A slot runs its steps on one owned packet, and a step that empties the owner
 * stops the handler but not the step after it.
 */
#include "client/runtime/MeetingHandlerTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/MeetingCommands.h"

namespace {

using Row = ControllerServices::HandlerRow;
using Step = ControllerServices::Step;
using Family = MeetingHandlerTable::Family;

// The handlers are plain functions without an object, so their trace goes into this global; each
// case clears it just before Run().
std::vector<std::string> g_vRan;

void RunA(ControllerServices&, OwnedMeetingPacket&) { g_vRan.push_back("A"); }
void RunB(ControllerServices&, OwnedMeetingPacket&) { g_vRan.push_back("B"); }
// Notes whether the packet was still owned when the last step ran, which tells a handler that kept
// the packet from one that left it.
void RunAfter(ControllerServices&, OwnedMeetingPacket& o) { g_vRan.push_back(o ? "after" : "after, packet gone"); }
// Stands for a step that keeps the packet: after the reset the caller's owner is empty, and that
// is what Run() sees next.
void TakePacket(ControllerServices&, OwnedMeetingPacket& o) {
    g_vRan.push_back("take");
    o.reset();
}

// Run() wants a ControllerServices, but the handlers here never touch it, so null, false and empty
// bodies are enough.
class NoController : public ControllerServices {
public:
    SharingProcessor* GetPresenterProcessor() override { return nullptr; }
    SharingProcessor* GetViewerProcessor() override { return nullptr; }
    void Disconnect() override {}
    void StopAfterCurrentPacket() override {}
    void AwaitAnswerTo(int) override {}
    void AwaitPresenterExit(int) override {}
    bool IsReleasedAdmissionWord(const MeetingPacket&) const override { return false; }
    bool AdmissionWindowOpen() const override { return false; }
    void AnnounceLogOff(int) override {}
    bool TakeLogOffEntry(int) override { return false; }
    void SwitchViewerType(bool) override {}
};

const char* StepName(Step e) {
    return e == Step::BEFORE ? "before" : e == Step::AFTER ? "after" : "handler";
}

// Gives one line for each conflict, in the order Fill() reported them. No conflict gives an empty
// string, so an expected "" means every row was taken.
std::string Describe(const std::vector<MeetingHandlerTable::Conflict>& v) {
    std::string s;
    for (const auto& u : v)
        s += "command " + std::to_string(u.m_iCommand) + " (" + StepName(u.m_eStep) + "): " + u.m_sKept + " and " +
             u.m_sRefused + "\n";
    return s;
}

// A missing slot and a step without a family both give null.
const char* FamilyOf(const MeetingHandlerTable::Slot* p, Step e) {
    return p ? p->m_aFamilies[int(e)] : nullptr;
}

}  // namespace

// A command claimed by two families fails here, with both families named.
TEST(MeetingHandlerTableTest, EveryCommandsStepBelongsToOneFamily) {
    std::vector<MeetingHandlerTable::Slot> vTable;
    const auto vConflicts = MeetingHandlerTable::Fill(MeetingHandlerTable::Families(), vTable);
    EXPECT_TRUE(vConflicts.empty()) << Describe(vConflicts);
}

// The clean-ups of other families run around the meeting's own handler of these commands.
TEST(MeetingHandlerTableTest, StepsAroundAHandlerStandWhereTheyBelong) {
    using namespace MeetingCommand;
    struct Case {
        int iCommand;
        const char* sBefore;
        const char* sHandler;
        const char* sAfter;
    };
    // A null column means that no family holds that step; EXPECT_STREQ takes two nulls as equal
    // and a null against a name as a failure.
    const Case aCases[] = {
        {HOST_REJECT_ATTENDEE, "FileTransferHandlers", "MeetingLifecycleHandlers", nullptr},
        {ROUTER_MEETING_CREATED_HOST, nullptr, "MeetingLifecycleHandlers", "FileTransferHandlers"},
        {ROUTER_VIEWER_EXIT_ALL, "FileTransferHandlers", "PresenterRoleHandlers", nullptr},
        {ROUTER_VIEWER_OFFLINE_ALL, "FileTransferHandlers", "PresenterRoleHandlers", nullptr},
        {ROUTER_NOT_READY_CLEANUP_OLD_USER_RECORD_PARTICIPANT, "HandOffHandlers", "HandOffHandlers", nullptr},
        // A family that routes a command itself takes the place of the vocabulary's hand-off.
        {PRESENTER_SCREEN_PACKET_VIEWER, nullptr, "PresenterRoleHandlers", nullptr},
        {ATTENDEE_SEND_FILE_MESSAGE_ATTENDEE, nullptr, "HandOffHandlers", nullptr},
    };
    // Find() reads the assembled table, so this comes first.
    MeetingHandlerTable::Assemble();
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.iCommand);
        const MeetingHandlerTable::Slot* p = MeetingHandlerTable::Find(c.iCommand);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(FamilyOf(p, Step::BEFORE), c.sBefore);
        EXPECT_STREQ(FamilyOf(p, Step::HANDLE), c.sHandler);
        EXPECT_STREQ(FamilyOf(p, Step::AFTER), c.sAfter);
    }
    // kSize is the first number past the table's end; it and a negative command must give null,
    // not a slot.
    EXPECT_EQ(MeetingHandlerTable::Find(MeetingHandlerTable::kSize), nullptr);
    EXPECT_EQ(MeetingHandlerTable::Find(-1), nullptr);
}

TEST(MeetingHandlerTableTest, AStepClaimedTwiceIsRefusedAndBothFamiliesAreNamed) {
    struct Case {
        const char* sName;
        std::vector<Row> vFirst;
        bool bFirstYields;
        std::vector<Row> vSecond;
        std::string sConflicts;
        std::vector<std::string> vRunFor7;  // the family that keeps a row runs it
    };
    // For "two handlers" First puts RunA on command 7, Second's RunB is refused, and running slot
    // 7 leaves just "A". With a yielding First, RunB takes the handler step without a conflict,
    // but a step before is kept even by a yielding family. Numbers outside the table are reported
    // as First against itself.
    const Case aCases[] = {
        {"two handlers", {{7, RunA}}, false, {{7, RunB}}, "command 7 (handler): First and Second\n", {"A"}},
        {"a step before a handler", {{7, RunA, Step::BEFORE}}, false, {{7, RunB}}, "", {"A", "B"}},
        {"a step after a handler", {{7, RunA}}, false, {{7, RunB, Step::AFTER}}, "", {"A", "B"}},
        {"two steps before", {{7, RunA, Step::BEFORE}}, false, {{7, RunB, Step::BEFORE}},
         "command 7 (before): First and Second\n", {"A"}},
        {"two steps after", {{7, RunA, Step::AFTER}}, false, {{7, RunB, Step::AFTER}},
         "command 7 (after): First and Second\n", {"A"}},
        {"one family twice", {{7, RunA}, {7, RunB}}, false, {}, "command 7 (handler): First and First\n", {"A"}},
        {"a yielding family gives way", {{7, RunA}, {8, RunA}}, true, {{7, RunB}}, "", {"B"}},
        {"a yielding family's step does not", {{7, RunA, Step::BEFORE}}, true, {{7, RunB, Step::BEFORE}},
         "command 7 (before): First and Second\n", {"A"}},
        {"other commands", {{8, RunA}}, false, {{7, RunB}}, "", {"B"}},
        {"outside the table", {{MeetingHandlerTable::kSize, RunA}, {-1, RunA}}, false, {},
         "command 4096 (handler): First and First\ncommand -1 (handler): First and First\n", {}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        const Family aFamilies[] = {{"First", c.vFirst, c.bFirstYields}, {"Second", c.vSecond}};
        std::vector<MeetingHandlerTable::Slot> vTable;
        EXPECT_EQ(Describe(MeetingHandlerTable::Fill(aFamilies, vTable)), c.sConflicts);
        // An assertion and not an expectation, because slot 7 is indexed below.
        ASSERT_EQ(vTable.size(), size_t(MeetingHandlerTable::kSize));
        NoController oController;
        OwnedMeetingPacket oPacket(new MeetingPacket);
        g_vRan.clear();
        vTable[7].Run(oController, oPacket);
        EXPECT_EQ(g_vRan, c.vRunFor7);
    }
}

TEST(MeetingHandlerTableTest, AStepAfterRunsWhenTheHandlerKeptThePacket) {
    struct Case {
        const char* sName;
        MeetingHandlerTable::Slot uSlot;
        std::vector<std::string> vRan;
    };
    // The slots are written as before, handler, after. In the third case TakePacket runs first, so
    // RunB is skipped and the trace is "take", then "after, packet gone".
    const Case aCases[] = {
        {"in order", {RunA, RunB, RunAfter}, {"A", "B", "after"}},
        {"the handler keeps the packet", {RunA, TakePacket, RunAfter}, {"A", "take", "after, packet gone"}},
        {"a step before keeps it: no handler", {TakePacket, RunB, RunAfter}, {"take", "after, packet gone"}},
        {"a handler alone", {nullptr, RunB, nullptr}, {"B"}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.sName);
        NoController oController;
        OwnedMeetingPacket oPacket(new MeetingPacket);
        g_vRan.clear();
        c.uSlot.Run(oController, oPacket);
        EXPECT_EQ(g_vRan, c.vRan);
    }
}
