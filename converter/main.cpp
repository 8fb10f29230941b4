#include <QApplication>
#include <cstdlib>

#include "converter/CMorvexApp.h"
#include "converter/ConverterCore.h"

int main(int argc, char** argv) {
    int iResult = 0;
    {
        QApplication oApplication(argc, argv);
        CMorvexApp oApp;
        oApp.InitInstance();
    }
    // A conversion left stuck in a system call still uses the process-wide state: the process
    // ends without tearing it down under that thread.
    if (!ConverterCore::ReleaseProcessResources())
        std::_Exit(iResult);
    return iResult;
}
