#pragma once

#include <QtGlobal>

#include <string>

// Qt's own messages go into our log; the terminal gets those a user must act on (Qt's critical
// and fatal messages). Notes such as "XDG_RUNTIME_DIR not set" or a missing font are for a
// developer reading the log, not for the person converting a recording. The log opens with the
// first conversion: until then every message Qt gives goes to the terminal too (a start that Qt
// refuses says why there and nowhere else) and is kept for the log (EarlyLog).
//
// A fatal message at a start that Qt refuses (before the application object is up, or no
// platform plugin could be started) ends the program after Qt's words and one line of ours
// saying what failed, with exit code 1: an abort would leave a crash report and a core for what
// is not a crash. Any other fatal message is a fault of the program ("QThread: Destroyed while
// thread is still running", an assertion of a debug Qt, memory running out inside Qt): it is
// written to the terminal and the log, and the program aborts, so that the crash handler
// reports it once it is installed (the system's core handling before that).
//
// One object holds the handler, in main from before the application object is made until main
// returns: what Qt says while the program's statics are torn down goes to Qt's own output.
class QtMessageLog {
public:
    // Installs the handler for the whole process; the destructor puts back the one before.
    QtMessageLog();
    ~QtMessageLog();
    QtMessageLog(const QtMessageLog&) = delete;
    QtMessageLog& operator=(const QtMessageLog&) = delete;

    // The application object is made: a fatal message from now on, while it lives and after,
    // is a fault of the program, not a start that Qt refuses.
    static void ApplicationUp();

    // Our log severity for a Qt message type: 0 debug and information, 2 warning, 3 critical
    // and fatal.
    static int Severity(QtMsgType eType);
    // Whether the message is shown on the terminal also once the log is open.
    static bool ForTheUser(QtMsgType eType);
    // Whether the message is shown on the terminal: all of them while the log is not open.
    static bool OnTheTerminal(QtMsgType eType, bool bLogOpen);
    // Whether the fatal message sMessage ends a start that Qt refuses (exit code 1 after our
    // line) rather than a run of the program (an abort).
    static bool EndsARefusedStart(const QString& sMessage, bool bApplicationUp);
    // Our line after Qt's fatal message sMessage at a refused start. sPlatform and sDisplay:
    // QT_QPA_PLATFORM and DISPLAY (null or empty: not set).
    static std::string FatalLine(const QString& sMessage, const char* sPlatform, const char* sDisplay);
    // The handler itself (the constructor hands it to Qt).
    static void Handle(QtMsgType eType, const QMessageLogContext& uContext, const QString& sMessage);

private:
    // The end of the program after a fatal message.
    [[noreturn]] static void EndWithFatal(const QMessageLogContext& uContext, const QString& sMessage);

    QtMessageHandler m_fPrevious = nullptr;
};
