/*
 * Blocks in the main dialog, whose destructor then waits for stopping conversions.
 */
#include "converter/CMorvexApp.h"

#include "converter/CMorvexDlg.h"

bool CMorvexApp::InitInstance() {
    CMorvexDlg oDialog;
    oDialog.exec();
    return false;
}
