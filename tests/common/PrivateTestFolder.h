#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/PlatformPaths.h"

// A fresh fixture folder with an unpredictable name inside the private temporary folder,
// removed (links as links) at the end.
class PrivateTestFolder {
public:
    explicit PrivateTestFolder(const std::string& sPrefix = "test") {
        std::string sTemplate = PlatformPaths::GetTempFolder() + sPrefix + "-XXXXXX";
        if (char* p = mkdtemp(sTemplate.data()))
            m_uPath = p;
    }
    ~PrivateTestFolder() {
        std::error_code ec;
        if (!m_uPath.empty())
            std::filesystem::remove_all(m_uPath, ec);
    }
    PrivateTestFolder(const PrivateTestFolder&) = delete;
    PrivateTestFolder& operator=(const PrivateTestFolder&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& Path() const { return m_uPath; }

private:
    std::filesystem::path m_uPath;
};
