#pragma once

#include <string>

#include "support/MyThread.h"

// The optional accessory package: its state in the status file "accessory_status.txt" of
// m_sCurrentDirectory, and a thread that fetches the package from the account server and
// unpacks it. The facade uses only the status operations; the thread is never started there.
class AccessoryInstaller : public MyThread {
public:
    // The largest package the thread fetches: an announced size above it ends the job before
    // anything is allocated.
    static constexpr int MAX_PACKAGE_SIZE = 4 * 1024 * 1024;

    AccessoryInstaller();
    ~AccessoryInstaller() override;

    // The value between the tags; creates the file with the default text when it is missing.
    bool ReadStatus(const char* sOpenTag, const char* sCloseTag, std::string& sValue);
    // Replaces the value between the tags and writes the file whole (mode 0600).
    bool WriteStatus(const char* sOpenTag, const char* sCloseTag, const char* sValue);

    std::string m_sCurrentDirectory;
    std::string m_sAccountServerDomainName;
    int m_iAccountServerPort = 8889;
    std::string m_sDefaultStatus;
    // Where the package is unpacked ("<private data folder>/Accessory" when empty).
    std::string m_sTargetFolder;

protected:
    // Size query, download over verified TLS only, unpacking with the archive's own checks.
    void Run() override;

private:
    std::string StatusPath() const;
    bool LoadStatus(std::string& sText, bool& bOpened) const;
};
