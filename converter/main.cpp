#include <QApplication>

#include "converter/CMorvexApp.h"
#include "converter/ConverterCore.h"

int main(int argc, char** argv) {
    QApplication oApplication(argc, argv);
    CMorvexApp oApp;
    oApp.InitInstance();
    ConverterCore::ReleaseProcessResources();
    return 0;
}
