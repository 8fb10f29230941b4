#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/PlatformPaths.h"
#include "support/MyLog.h"

// A logger writing into a fresh folder of its own under the private temporary folder, made
// the process logger for the test's duration.
class LogFixture {
public:
    explicit LogFixture(const std::string& sTag, const char* sLogName = "Test") {
        m_sFolder = PlatformPaths::GetTempFolder() + "logtest-" + sTag + "-" +
                    std::to_string(getpid());
        std::filesystem::remove_all(m_sFolder);
        std::filesystem::create_directories(m_sFolder);
        MyLog::ResetForTesting();
        MyLog::Initialize(sLogName);
        m_pLog = MyLog::GetInstance();
        m_pLog->SetLogFolder(m_sFolder);
    }
    ~LogFixture() {
        MyLog::ResetForTesting();
        std::error_code ec;
        std::filesystem::remove_all(m_sFolder, ec);
    }
    // Names the log file (bare name) and starts it as the process logger.
    bool Start(const std::string& sFileName = "") {
        if (!sFileName.empty())
            m_pLog->SetLogFileName(sFileName);
        bool bOk = m_pLog->InitializeLogFiles();
        g_oMyLog = m_pLog;
        return bOk;
    }
    static std::string ReadFile(const std::string& sPath) {
        std::ifstream in(sPath, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string LogText() const { return ReadFile(m_pLog->GetLogFile()); }
    const std::string& Folder() const { return m_sFolder; }
    MyLog* Log() const { return m_pLog; }

private:
    std::string m_sFolder;
    MyLog* m_pLog = nullptr;
};
