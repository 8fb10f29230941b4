#include "converter/QtMessageLog.h"

#include <QString>

#include <cstdio>

#include "support/MyLog.h"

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

void QtMessageLog::Handle(QtMsgType eType, const QMessageLogContext& uContext, const QString& sMessage) {
    const QByteArray sText = sMessage.toUtf8();
    LOG_WRITE("QtMessageLog::Handle", Severity(eType), "Qt: %s", sText.constData());
    if (ForTheUser(eType)) {
        const QByteArray sLine = qFormatLogMessage(eType, uContext, sMessage).toLocal8Bit();
        std::fprintf(stderr, "%s\n", sLine.constData());
        std::fflush(stderr);
    }
    // Qt ends the process itself after a fatal message returns from the handler.
}
