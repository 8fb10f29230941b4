#pragma once

#include <span>
#include <vector>

#include "client/handlers/ControllerServices.h"

// The dispatcher's table: for each command number, the one handler and the steps other
// families run around it. It is assembled once per process, from the lists the handler
// families keep of their own rows (Families), when the first controller is made; nothing
// registers into it afterwards. A command's step that two families claim is a conflict: the
// family listed first keeps it, the conflict is logged, and a test names both families.
class MeetingHandlerTable {
public:
    using Handler = ControllerServices::Handler;
    using HandlerRow = ControllerServices::HandlerRow;
    using Step = ControllerServices::Step;

    // Commands are 16-bit, but nothing the client handles lies above the audio-conference
    // band: one flat table keeps the lookup a single index.
    static constexpr int kSize = 4096;

    struct Family {
        const char* m_sName;
        std::span<const HandlerRow> m_aRows;
        // The family's handlers stand in only where no other family gives one (the vocabulary's
        // plain hand-offs, which a family that routes a command itself replaces by design).
        bool m_bYields = false;
    };

    // What runs for one command, in this order: before, handler, after.
    struct Slot {
        Handler m_pBefore = nullptr;
        Handler m_pHandler = nullptr;
        Handler m_pAfter = nullptr;
        // The families that gave each step, for the conflict report.
        const char* m_aFamilies[3] = {};

        bool IsEmpty() const { return !m_pBefore && !m_pHandler && !m_pAfter; }
        // Runs the steps; the handler only while the packet is still there.
        void Run(ControllerServices& oController, OwnedMeetingPacket& oPacket) const;
    };

    struct Conflict {
        int m_iCommand;
        Step m_eStep;
        const char* m_sKept;      // the family whose row is in the table
        const char* m_sRefused;   // the family whose row is not (a number outside the table: the same)
    };

    // Every family of the dispatcher, in the order they are read.
    static std::span<const Family> Families();

    // Fills vTable (kSize slots) from the families' rows and returns every refused row. The
    // handlers of a yielding family are read last, and fill only what is still empty.
    static std::vector<Conflict> Fill(std::span<const Family> aFamilies, std::vector<Slot>& vTable);

    // Builds the process's table from Families() on the first call; the controller calls it
    // when it is made. Later calls do nothing.
    static void Assemble();

    // The steps for a command; null when it has none (the dispatcher then discards the packet).
    static const Slot* Find(int iCommand);

    // For tests and benchmarks that stand a probe in for a command's handler: the handler it
    // replaces is returned. Call before the controller thread runs.
    static Handler ReplaceHandler(int iCommand, Handler pHandler);
};
