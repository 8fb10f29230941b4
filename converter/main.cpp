#include <QApplication>

#include <cstdio>
#include <string>

#include "converter/CMorvexApp.h"
#include "converter/ConverterCore.h"
#include "converter/QtMessageLog.h"
#include "platform/DisplayReach.h"

int main(int argc, char** argv) {
    // Without a display Qt aborts with a message about its platform plugin; say what is
    // missing and what to do instead.
    std::string sProblem;
    if (!DisplayReach::Check(sProblem)) {
        std::fprintf(stderr,
                     "quillora: cannot show its window: %s; start it in a desktop session, or under a "
                     "virtual display with \"xvfb-run quillora\"\n",
                     sProblem.c_str());
        return 1;
    }
    QtMessageLog::Install();
    QApplication oApplication(argc, argv);
    CMorvexApp oApp;
    oApp.InitInstance();
    ConverterCore::ReleaseProcessResources();
    return 0;
}
