#pragma once

// The application: shows the main dialog and ends when it closes.
class CMorvexApp {
public:
    // Runs the dialog; false, so the process ends afterwards.
    bool InitInstance();
};
