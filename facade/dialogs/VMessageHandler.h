#pragma once

#include <deque>

#include "gui/GUIMessage.h"
#include "support/MyThread.h"

// The GUI message thread: takes the posted GUI messages in order and hands each to the
// registered front end, with one batch-end notice per batch. Messages taken while no front
// end is registered are held, in order, and delivered once one registers.
class VMessageHandler : public MyThread {
public:
    VMessageHandler() = default;
    ~VMessageHandler() override;

    // Sets the stop flag, wakes the thread and joins it. Safe to call when not started.
    void Stop();

protected:
    void Run() override;
    void VMessageHandlerMain();

private:
    // Deletes held records and frees their payloads: no front end ever saw them.
    void DropHeld();

    std::deque<OwnedGUIMessage> m_lHeld;
};
