#pragma once

// Which process started which, read from /proc (what a process snapshot gives elsewhere).
class ProcessTree {
public:
    // The process that started iPid; -1 when iPid is not running (or /proc cannot be read).
    // One small read: cheap enough to ask for each process in question.
    static int ParentOf(int iPid);
};
