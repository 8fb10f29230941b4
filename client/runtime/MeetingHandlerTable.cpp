/*
 * Merges the handler families' rows into one process-wide array indexed by command number, and
 * looks up and runs what a command has there. Families gives the rows in order of precedence, Fill
 * sorts them into slots and reports the refused ones, and Assemble does this once for the shared
 * table. Find then hands out a pointer into that table and Slot::Run takes the packet through its
 * steps. Lookups take no lock, so the table has to be filled before packets are dispatched.
 */
#include "client/runtime/MeetingHandlerTable.h"

#include <mutex>

#include "client/handlers/AudioConferenceHandlers.h"
#include "client/handlers/AudioModeHandlers.h"
#include "client/handlers/ChatAnnotationHandlers.h"
#include "client/handlers/FileTransferHandlers.h"
#include "client/handlers/GUIMeetingCommandHandlers.h"
#include "client/handlers/HandOffHandlers.h"
#include "client/handlers/MeetingLifecycleHandlers.h"
#include "client/handlers/MeetingOptionHandlers.h"
#include "client/handlers/MuteHandlers.h"
#include "client/handlers/PollingAndCameraCommands.h"
#include "client/handlers/PresenterRoleHandlers.h"
#include "client/handlers/RemoteSupportCommands.h"
#include "client/handlers/ViewerControlHandlers.h"
#include "client/runtime/SharingPacketRouter.h"
#include "support/MyLog.h"

namespace {

// Built at its full size on first use, so a Find before Assemble meets empty slots and returns
// null. Fill assigns the same number of slots again, so the table never grows.
std::vector<MeetingHandlerTable::Slot>& Table() {
    static std::vector<MeetingHandlerTable::Slot> vTable(MeetingHandlerTable::kSize);
    return vTable;
}

std::once_flag g_uAssembled;

const char* StepName(MeetingHandlerTable::Step eStep) {
    switch (eStep) {
    case MeetingHandlerTable::Step::BEFORE: return "step before";
    case MeetingHandlerTable::Step::AFTER: return "step after";
    case MeetingHandlerTable::Step::HANDLE: break;
    }
    return "handler";
}

}  // namespace

void MeetingHandlerTable::Slot::Run(ControllerServices& oController, OwnedMeetingPacket& oPacket) const {
    // Each step gets the packet by reference and may move it out. A before step that takes it
    // thereby keeps the handler from running.
    if (m_pBefore && oPacket)
        m_pBefore(oController, oPacket);
    if (m_pHandler && oPacket)
        m_pHandler(oController, oPacket);
    // Runs even when the packet is gone, so an after step must test oPacket before it reads it.
    if (m_pAfter)
        m_pAfter(oController, oPacket);
}

std::span<const MeetingHandlerTable::Family> MeetingHandlerTable::Families() {
    // Order decides conflicts: of two families claiming the same step, the earlier keeps it.
    // HandOffHandlers stands first but yields, so its handlers are still read last.
    static const Family aFamilies[] = {
        {"HandOffHandlers", HandOffHandlers::Handlers(), true},
        {"MeetingLifecycleHandlers", MeetingLifecycleHandlers::Handlers()},
        {"GUIMeetingCommandHandlers", GUIMeetingCommandHandlers::Handlers()},
        {"MeetingOptionHandlers", MeetingOptionHandlers::Handlers()},
        {"ChatAnnotationHandlers", ChatAnnotationHandlers::Handlers()},
        {"AudioModeHandlers", AudioModeHandlers::Handlers()},
        {"MuteHandlers", MuteHandlers::Handlers()},
        {"AudioConferenceHandlers", AudioConferenceHandlers::Handlers()},
        {"RemoteSupportCommands", RemoteSupportCommands::Handlers()},
        {"PollingAndCameraCommands", PollingAndCameraCommands::Handlers()},
        {"FileTransferHandlers", FileTransferHandlers::Handlers()},
        {"PresenterRoleHandlers", PresenterRoleHandlers::Handlers()},
        {"SharingPacketRouter", SharingPacketRouter::Handlers()},
        {"ViewerControlHandlers", ViewerControlHandlers::Handlers()},
    };
    return aFamilies;
}

std::vector<MeetingHandlerTable::Conflict> MeetingHandlerTable::Fill(std::span<const Family> aFamilies,
                                                                     std::vector<Slot>& vTable) {
    vTable.assign(size_t(kSize), Slot{});
    std::vector<Conflict> vConflicts;
    // Two passes make yielding independent of list order. If a yielding family listed first and a
    // later one both handle command 50, the first pass places the later family's handler, and the
    // second finds the slot taken.
    for (bool bYieldingPass : {false, true}) {
        for (const Family& uFamily : aFamilies) {
            for (const HandlerRow& uRow : uFamily.m_aRows) {
                // Only handler rows yield. A yielding family's before and after rows are read in
                // the first pass and conflict like those of other families.
                const bool bYields = uFamily.m_bYields && uRow.m_eStep == Step::HANDLE;
                if (bYields != bYieldingPass)
                    continue;
                if (uRow.m_iCommand < 0 || uRow.m_iCommand >= kSize) {
                    // With no slot there is no keeper to name, so the family stands on both sides
                    // of the report.
                    vConflicts.push_back({uRow.m_iCommand, uRow.m_eStep, uFamily.m_sName, uFamily.m_sName});
                    continue;
                }
                Slot& uSlot = vTable[size_t(uRow.m_iCommand)];
                const int iStep = int(uRow.m_eStep);
                Handler& pTarget = uRow.m_eStep == Step::BEFORE ? uSlot.m_pBefore
                                   : uRow.m_eStep == Step::AFTER ? uSlot.m_pAfter
                                                                 : uSlot.m_pHandler;
                if (pTarget) {
                    // A yielding row that finds a handler is skipped without a report. A family
                    // that gives the same step of a command twice is reported against itself, and
                    // its first row stays.
                    if (!bYields)
                        vConflicts.push_back({uRow.m_iCommand, uRow.m_eStep, uSlot.m_aFamilies[iStep], uFamily.m_sName});
                    continue;
                }
                pTarget = uRow.m_pHandler;
                uSlot.m_aFamilies[iStep] = uFamily.m_sName;
            }
        }
    }
    return vConflicts;
}

void MeetingHandlerTable::Assemble() {
    // A second thread that calls while the table is being filled waits here until it is complete.
    std::call_once(g_uAssembled, [] {
        for (const Conflict& u : Fill(Families(), Table()))
            LOG_WRITE("MeetingHandlerTable::Assemble", 3, "command %d: the %s of %s is refused, %s has one", u.m_iCommand,
                      StepName(u.m_eStep), u.m_sRefused, u.m_sKept);
    });
}

const MeetingHandlerTable::Slot* MeetingHandlerTable::Find(int iCommand) {
    // Tested before the cast, which would turn a negative number into a huge index: 4095 is the
    // last command with a slot, 4096 gives null.
    if (iCommand < 0 || iCommand >= kSize)
        return nullptr;
    const Slot& uSlot = Table()[size_t(iCommand)];
    return uSlot.IsEmpty() ? nullptr : &uSlot;
}

MeetingHandlerTable::Handler MeetingHandlerTable::ReplaceHandler(int iCommand, Handler pHandler) {
    // Assembling first keeps the replacement: an Assemble that ran later would reset every slot
    // and lose it.
    Assemble();
    if (iCommand < 0 || iCommand >= kSize)
        return nullptr;
    // Only the handler changes; the steps around it still run. A null return means either that the
    // command had no handler or that the number is outside the table.
    Handler& pSlot = Table()[size_t(iCommand)].m_pHandler;
    Handler pPrevious = pSlot;
    pSlot = pHandler;
    return pPrevious;
}
