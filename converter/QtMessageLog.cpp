#include "converter/QtMessageLog.h"

#include <QString>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "support/EarlyLog.h"

namespace {
// Set once the application object is made; never cleared (a fatal message while it is torn
// down is a fault as well).
std::atomic<bool> g_bApplicationUp {false};

// What the terminal gets when a fatal message cannot even be formatted (memory has run out).
constexpr char kUnformatted[] = "quillora: Qt ended the program; its message could not be formatted\n";

// The whole text onto the terminal, with write(2) alone: a fatal message may come from any
// thread while others still run, and the process ends right after.
void ToTerminal(const char* p, size_t iLeft) {
    while (iLeft > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, iLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        iLeft -= size_t(n);
    }
}

void ToTerminal(const std::string& sText) {
    ToTerminal(sText.data(), sText.size());
}

bool IsSet(const char* s) {
    return s && *s;
}

bool NamesThePlatformPlugin(const QString& sMessage) {
    return sMessage.contains(QLatin1String("platform plugin"));
}
}  // namespace

QtMessageLog::QtMessageLog() {
    m_fPrevious = qInstallMessageHandler(&QtMessageLog::Handle);
}

QtMessageLog::~QtMessageLog() {
    qInstallMessageHandler(m_fPrevious);
}

void QtMessageLog::ApplicationUp() {
    g_bApplicationUp = true;
}

int QtMessageLog::Severity(QtMsgType eType) {
    switch (eType) {
    case QtDebugMsg:
    case QtInfoMsg:
        return 0;
    case QtWarningMsg:
        return 2;
    case QtCriticalMsg:
    case QtFatalMsg:
        return 3;
    }
    return 2;
}

bool QtMessageLog::ForTheUser(QtMsgType eType) {
    return eType == QtCriticalMsg || eType == QtFatalMsg;
}

bool QtMessageLog::OnTheTerminal(QtMsgType eType, bool bLogOpen) {
    return !bLogOpen || ForTheUser(eType);
}

bool QtMessageLog::EndsARefusedStart(const QString& sMessage, bool bApplicationUp) {
    return !bApplicationUp || NamesThePlatformPlugin(sMessage);
}

std::string QtMessageLog::FatalLine(const QString& sMessage, const char* sPlatform, const char* sDisplay) {
    // Qt's own advice for this one ("Reinstalling the application may fix this problem") is
    // rarely the cure: the display the plugin needs, or the plugin named, is.
    if (NamesThePlatformPlugin(sMessage)) {
        std::string sLine = "quillora: cannot show its window: Qt could not start its platform plugin";
        if (IsSet(sPlatform))
            sLine += std::string(" \"") + sPlatform + "\" (named by QT_QPA_PLATFORM)";
        else if (IsSet(sDisplay))
            sLine += std::string(" for the display \"") + sDisplay + "\"";
        return sLine + "; Qt's reason is in the lines above (README, \"Without a display\")";
    }
    const QString sFirst = sMessage.section('\n', 0, 0).trimmed();
    return "quillora: Qt ended the program: " + sFirst.toStdString();
}

void QtMessageLog::Handle(QtMsgType eType, const QMessageLogContext& uContext, const QString& sMessage) {
    if (eType == QtFatalMsg)
        EndWithFatal(uContext, sMessage);
    const bool bLogOpen = EarlyLog::LogOpen();
    const QByteArray sText = sMessage.toUtf8();
    EARLY_LOG_WRITE("QtMessageLog::Handle", Severity(eType), "Qt: %s", sText.constData());
    if (OnTheTerminal(eType, bLogOpen))
        ToTerminal(qFormatLogMessage(eType, uContext, sMessage).toLocal8Bit().toStdString() + "\n");
}

void QtMessageLog::EndWithFatal(const QMessageLogContext& uContext, const QString& sMessage) {
    const bool bRefusedStart = EndsARefusedStart(sMessage, g_bApplicationUp.load());
    // Everything is formatted before the first byte is written and before any lock is taken:
    // the message may come with memory run out, or from a thread that holds a lock the log
    // takes. The terminal hears of it first, with write(2) alone; the log after.
    QByteArray sText;
    std::string sLine, sTerminal;
    try {
        sText = sMessage.toUtf8();
        if (bRefusedStart)
            sLine = FatalLine(sMessage, std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"));
        sTerminal = qFormatLogMessage(QtFatalMsg, uContext, sMessage).toLocal8Bit().toStdString() + "\n";
        if (bRefusedStart)
            sTerminal += sLine + "\n";
    } catch (...) {
        sTerminal.clear();
    }
    if (sTerminal.empty())
        ToTerminal(kUnformatted, sizeof(kUnformatted) - 1);
    else
        ToTerminal(sTerminal);
    if (!sText.isNull())
        EARLY_LOG_WRITE("QtMessageLog::Handle", 3, "Qt: %s", sText.constData());
    if (!bRefusedStart) {
        // A fault of ours: the crash handler, where it is installed, reports it.
        std::abort();
    }
    if (!sLine.empty())
        EARLY_LOG_WRITE("QtMessageLog::Handle", 3, "%s", sLine.c_str());
    // The log's records are on disk already (each is flushed and closed): nothing is left to
    // save, and what other threads hold is not torn down under them.
    ::_exit(EXIT_FAILURE);
}
