#include "converter/QtMessageLog.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "support/EarlyLog.h"

namespace {
// The whole text onto the terminal, with write(2) alone: a fatal message may come from any
// thread while others still run, and the process ends right after.
void ToTerminal(const std::string& sLine) {
    const char* p = sLine.data();
    size_t iLeft = sLine.size();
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

bool IsSet(const char* s) {
    return s && *s;
}
}  // namespace

void QtMessageLog::Install() {
    qInstallMessageHandler(&QtMessageLog::Handle);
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

std::string QtMessageLog::FatalLine(const QString& sMessage, const char* sPlatform, const char* sDisplay) {
    // Qt's own advice for this one ("Reinstalling the application may fix this problem") is
    // rarely the cure: the display the plugin needs, or the plugin named, is.
    if (sMessage.contains(QLatin1String("platform plugin"))) {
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
    const bool bLogOpen = EarlyLog::LogOpen();
    const QByteArray sText = sMessage.toUtf8();
    EARLY_LOG_WRITE("QtMessageLog::Handle", Severity(eType), "Qt: %s", sText.constData());
    if (OnTheTerminal(eType, bLogOpen))
        ToTerminal(qFormatLogMessage(eType, uContext, sMessage).toLocal8Bit().toStdString() + "\n");
    if (eType != QtFatalMsg)
        return;
    const std::string sLine = FatalLine(sMessage, std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"));
    EARLY_LOG_WRITE("QtMessageLog::Handle", 3, "%s", sLine.c_str());
    ToTerminal(sLine + "\n");
    // The log's records are on disk already (each is flushed and closed): nothing is left to
    // save, and what other threads hold is not torn down under them.
    ::_exit(EXIT_FAILURE);
}
