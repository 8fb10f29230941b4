#pragma once

#include <QtGlobal>

// Qt's own messages go into our log; the terminal gets only those a user must act on (Qt's
// critical and fatal messages). Notes such as "XDG_RUNTIME_DIR not set" or a missing font
// are for a developer reading the log, not for the person converting a recording.
class QtMessageLog {
public:
    // Installs the handler for the whole process (before the application object is made).
    static void Install();
    // Our log severity for a Qt message type: 0 debug and information, 2 warning, 3 critical
    // and fatal.
    static int Severity(QtMsgType eType);
    // Whether the message is also shown on the terminal.
    static bool ForTheUser(QtMsgType eType);
    // The handler itself (Install hands it to Qt).
    static void Handle(QtMsgType eType, const QMessageLogContext& uContext, const QString& sMessage);
};
