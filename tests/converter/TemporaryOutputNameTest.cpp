#include "converter/TemporaryOutputName.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"
#include "converter/OutputStage.h"

namespace fs = std::filesystem;

namespace {

// A writer that ran on this boot and has ended: a child that exited and was reaped.
TemporaryOutputName::Writer EndedWriter(const TemporaryOutputName::Writer& uThis) {
    const pid_t iChild = ::fork();
    if (iChild == 0)
        ::_exit(0);
    int iStatus = 0;
    ::waitpid(iChild, &iStatus, 0);
    TemporaryOutputName::Writer u = uThis;
    u.m_iProcessId = iChild;
    return u;
}

std::string FreshFolder(const std::string& sName) {
    const std::string s = TestFolder() + "/" + sName + "/";
    fs::remove_all(s);
    fs::create_directories(s);
    return s;
}

void Touch(const std::string& sPath) { std::ofstream(sPath) << "half a video"; }

}  // namespace

TEST(TemporaryOutputName, ANameSaysItsWriter) {
    TemporaryOutputName::Writer u;
    ASSERT_TRUE(TemporaryOutputName::ThisProcess(u));
    EXPECT_EQ(u.m_sBoot.size(), 8u);
    EXPECT_EQ(u.m_iProcessId, long(::getpid()));
    const std::string sPath = TemporaryOutputName::Make("/some/folder/", "a.b-c.mp4", u, 0xabc);
    ASSERT_EQ(fs::path(sPath).parent_path(), "/some/folder");
    TemporaryOutputName::Writer uRead;
    ASSERT_TRUE(TemporaryOutputName::ReadWriter(fs::path(sPath).filename().string(), uRead));
    EXPECT_EQ(uRead.m_sBoot, u.m_sBoot);
    EXPECT_EQ(uRead.m_iProcessId, u.m_iProcessId);
    EXPECT_EQ(uRead.m_iStartTime, u.m_iStartTime);
    // Each row: a name that is no temporary video of ours.
    for (const char* sName : {"out.mp4", ".out.mp4", ".out.mp4.1a2b3c.mp4", "..0123abcd-12-34-5.mp4",
                              ".out.mp4.0123abcd-12-34-5.mkv", ".out.mp4.0123abcd-x-34-5.mp4",
                              ".out.mp4.0123abcd-12-34.mp4", ".out.mp4.0123abc-12-34-5.mp4",
                              ".out.mp4.0123abcd--34-5.mp4", ".out.mp4.0123abcd-0-34-5.mp4"})
        EXPECT_FALSE(TemporaryOutputName::ReadWriter(sName, uRead)) << sName;
}

TEST(TemporaryOutputName, OnlyLeftoversOfEndedWritersGo) {
    TemporaryOutputName::Writer uThis;
    ASSERT_TRUE(TemporaryOutputName::ThisProcess(uThis));
    TemporaryOutputName::Writer uEnded = EndedWriter(uThis);
    TemporaryOutputName::Writer uReused = uThis;  // this process id, given before to another
    uReused.m_iStartTime = uThis.m_iStartTime + 1;
    TemporaryOutputName::Writer uOtherBoot = uEnded;
    uOtherBoot.m_sBoot = uThis.m_sBoot == "00000000" ? "11111111" : "00000000";
    const std::string sFolder = FreshFolder("leftovers");
    struct Row {
        const char* sWhat;
        std::string sPath;
        bool bLink;
        bool bRemoved;
    } rows[] = {
        {"its writer ended", TemporaryOutputName::Make(sFolder, "a.mp4", uEnded, 1), false, true},
        {"its writer's id now names a later process", TemporaryOutputName::Make(sFolder, "b.mp4", uReused, 2), false,
         true},
        {"its writer still runs", TemporaryOutputName::Make(sFolder, "a.mp4", uThis, 3), false, false},
        {"written on another machine or boot", TemporaryOutputName::Make(sFolder, "a.mp4", uOtherBoot, 4), false,
         false},
        {"a link under a leftover's name", TemporaryOutputName::Make(sFolder, "c.mp4", uEnded, 5), true, false},
        {"an older name without its writer", sFolder + ".a.mp4.1a2b3c.mp4", false, false},
        {"the finished video", sFolder + "a.mp4", false, false},
    };
    Touch(sFolder + "target");
    for (const Row& r : rows) {
        if (r.bLink)
            fs::create_symlink(sFolder + "target", r.sPath);
        else
            Touch(r.sPath);
    }
    EXPECT_EQ(TemporaryOutputName::RemoveLeftovers(sFolder), 2);
    for (const Row& r : rows)
        EXPECT_EQ(!fs::exists(fs::symlink_status(r.sPath)), r.bRemoved) << r.sWhat;
    EXPECT_TRUE(fs::exists(sFolder + "target"));
}

// The next conversion into the folder clears what a crashed one left, and writes its own
// video under a name that says it is the writer.
TEST(TemporaryOutputName, TheNextConversionClearsLeftovers) {
    TemporaryOutputName::Writer uThis;
    ASSERT_TRUE(TemporaryOutputName::ThisProcess(uThis));
    const std::string sFolder = FreshFolder("next-conversion");
    const std::string sLeftover = TemporaryOutputName::Make(sFolder, "old.mp4", EndedWriter(uThis), 7);
    const std::string sRunning = TemporaryOutputName::Make(sFolder, "other.mp4", uThis, 8);
    Touch(sLeftover);
    Touch(sRunning);
    ConversionAccount uAccount;
    OutputStage oStage(uAccount);
    ASSERT_EQ(oStage.Setup(64, 48, sFolder + "new.mp4"), ConversionFailure::NONE);
    EXPECT_FALSE(fs::exists(sLeftover));
    EXPECT_TRUE(fs::exists(sRunning));
    TemporaryOutputName::Writer uWriter;
    ASSERT_TRUE(TemporaryOutputName::ReadWriter(fs::path(oStage.GetTemporaryPath()).filename().string(), uWriter));
    EXPECT_EQ(uWriter.m_iProcessId, uThis.m_iProcessId);
    EXPECT_EQ(uWriter.m_iStartTime, uThis.m_iStartTime);
    EXPECT_FALSE(oStage.Close(nullptr));
    EXPECT_FALSE(fs::exists(oStage.GetTemporaryPath()));
}
