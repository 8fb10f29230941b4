#pragma once

#include <QtGlobal>

#include <string>

// Qt's own messages go into our log; the terminal gets those a user must act on (Qt's critical
// and fatal messages). Notes such as "XDG_RUNTIME_DIR not set" or a missing font are for a
// developer reading the log, not for the person converting a recording. The log opens with the
// first conversion: until then every message Qt gives goes to the terminal too (a start that Qt
// refuses says why there and nowhere else) and is kept for the log (EarlyLog).
//
// A fatal message ends the program here, after Qt's words and one line of ours saying what
// failed, with exit code 1: Qt would abort, leaving a crash report and a core for what is not a
// crash (no platform plugin could be started, most often).
class QtMessageLog {
public:
    // Installs the handler for the whole process (before the application object is made).
    static void Install();
    // Our log severity for a Qt message type: 0 debug and information, 2 warning, 3 critical
    // and fatal.
    static int Severity(QtMsgType eType);
    // Whether the message is shown on the terminal also once the log is open.
    static bool ForTheUser(QtMsgType eType);
    // Whether the message is shown on the terminal: all of them while the log is not open.
    static bool OnTheTerminal(QtMsgType eType, bool bLogOpen);
    // Our line after Qt's fatal message sMessage. sPlatform and sDisplay: QT_QPA_PLATFORM and
    // DISPLAY (null or empty: not set).
    static std::string FatalLine(const QString& sMessage, const char* sPlatform, const char* sDisplay);
    // The handler itself (Install hands it to Qt).
    static void Handle(QtMsgType eType, const QMessageLogContext& uContext, const QString& sMessage);
};
