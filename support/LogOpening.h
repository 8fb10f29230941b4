#pragma once

class MyLog;

// Lets the logger say that its file has been opened, or that it is going away, to whoever
// installed a hook (EarlyLog, which keeps what was said before the log opened), without the
// logger knowing of it.
class LogOpening {
public:
    // bOpened: rLog's file has just been opened (under rLog's lock); false: rLog is going away.
    using Hook = void (*)(MyLog& rLog, bool bOpened);
    static void Install(Hook fHook);
    // Called by the logger; nothing happens while no hook is installed.
    static void Tell(MyLog& rLog, bool bOpened);
};
