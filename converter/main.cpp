#include <QApplication>
#include <cstdlib>

#include <cstdio>
#include <string>

#include "converter/CMorvexApp.h"
#include "converter/ConverterCore.h"
#include "converter/QtMessageLog.h"
#include "platform/DisplayReach.h"

int main(int argc, char** argv) {
    // Without a display Qt would end with a message about its platform plugin; say what is
    // missing and what to do instead. A start Qt refuses all the same says why (QtMessageLog).
    std::string sProblem;
    if (!DisplayReach::Check(sProblem)) {
        std::fprintf(stderr,
                     "quillora: cannot show its window: %s; start it in a desktop session, or on a "
                     "virtual display with a viewer (README, \"Without a display\")\n",
                     sProblem.c_str());
        return 1;
    }
    // Qt's messages go into our log until main returns; what Qt says while the program's
    // statics are torn down goes to its own output.
    QtMessageLog oQtMessages;
    int iResult = 0;
    {
        QApplication oApplication(argc, argv);
        // A fatal message from here on is a fault of ours, no longer a start Qt refuses.
        QtMessageLog::ApplicationUp();
        CMorvexApp oApp;
        oApp.InitInstance();
    }
    // A conversion left stuck in a system call still uses the process-wide state: the process
    // ends without tearing it down under that thread.
    if (!ConverterCore::ReleaseProcessResources())
        std::_Exit(iResult);
    return iResult;
}
