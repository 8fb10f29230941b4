#pragma once

#include <cstdlib>
#include <string>

#include "gui/VirtualGUI.h"
#include "platform/PlatformPaths.h"

// A fresh fixture folder in the private temporary folder, removed at the end.
class GUITestFolder {
public:
    GUITestFolder() {
        std::string sTemplate = PlatformPaths::GetTempFolder() + "gui-test-XXXXXX";
        if (char* p = mkdtemp(sTemplate.data()))
            m_sPath = std::string(p) + "/";
    }
    ~GUITestFolder() {
        if (!m_sPath.empty())
            VirtualGUI::DeleteFolder(m_sPath.substr(0, m_sPath.size() - 1));
    }
    // Ends in '/'; empty when the folder could not be made.
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};
