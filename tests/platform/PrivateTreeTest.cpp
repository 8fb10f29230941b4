/*
 * Checks that removing a tree stays inside a given root and never follows a link out of it. The
 * fixture lays out a root folder and, beside it, an outside folder whose keep.txt is the witness:
 * if it disappears, a removal has escaped. RemoveTree takes the tree, the root and a text that
 * receives the reason for a refusal.
 */
#include "platform/PrivateTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "common/PrivateTestFolder.h"

namespace fs = std::filesystem;

namespace {

class PrivateTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pFolder = std::make_unique<PrivateTestFolder>("private-tree");
        m_uBase = m_pFolder->Path();
        // With an empty base the paths below would turn relative and land in the current folder.
        ASSERT_FALSE(m_uBase.empty());
        fs::create_directories(m_uBase / "root");
        fs::create_directories(m_uBase / "outside");
        std::ofstream(m_uBase / "outside" / "keep.txt") << "keep";
    }
    std::unique_ptr<PrivateTestFolder> m_pFolder;
    fs::path m_uBase;
};

TEST_F(PrivateTreeTest, RemovesATreeButNotWhatItsLinksPointTo) {
    const fs::path uTree = m_uBase / "root" / "GDDownload";
    fs::create_directories(uTree / "a" / "b");
    std::ofstream(uTree / "a" / "b" / "f.bin") << "x";
    // Placed within the tree so that the removal meets it on its way down: the link has to go, its
    // target has to stay.
    fs::create_directory_symlink(m_uBase / "outside", uTree / "a" / "link");
    std::string sError;
    ASSERT_TRUE(PrivateTree::RemoveTree(uTree.string(), (m_uBase / "root").string(), sError)) << sError;
    EXPECT_FALSE(fs::exists(uTree));
    EXPECT_TRUE(fs::exists(m_uBase / "outside" / "keep.txt"));
}

TEST_F(PrivateTreeTest, RefusesPathsOutsideTheRoot) {
    // The dot-dot row begins with the root's own text, so a plain prefix comparison would let it
    // through. The last row has no dot-dot at all and leaves the root only by way of the link.
    struct Row {
        const char* sName;
        fs::path uPath;
    } aRows[] = {
        {"sibling folder", m_uBase / "outside"},
        {"dot-dot escape", m_uBase / "root" / ".." / "outside"},
        {"the root itself", m_uBase / "root"},
        {"link to outside inside the root", m_uBase / "root" / "lnk" / "keep.txt"},
    };
    // The rows hold only paths, so the link may be made after them, but it must exist before the
    // loop or the last row would name a missing path.
    fs::create_directory_symlink(m_uBase / "outside", m_uBase / "root" / "lnk");
    for (const Row& r : aRows) {
        std::string sError;
        EXPECT_FALSE(PrivateTree::RemoveTree(r.uPath.string(), (m_uBase / "root").string(), sError))
            << r.sName;
        EXPECT_FALSE(sError.empty()) << r.sName;
    }
    EXPECT_TRUE(fs::exists(m_uBase / "outside" / "keep.txt"));
    // The link itself lies inside: removing it leaves its target alone.
    std::string sError;
    EXPECT_TRUE(PrivateTree::RemoveTree((m_uBase / "root" / "lnk").string(),
                                        (m_uBase / "root").string(), sError));
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(fs::is_symlink(m_uBase / "root" / "lnk"));
    EXPECT_TRUE(fs::exists(m_uBase / "outside" / "keep.txt"));
}

TEST_F(PrivateTreeTest, MissingTreeIsNothingToDo) {
    std::string sError;
    // A tree that is already gone counts as success, so callers need not check for it first.
    EXPECT_TRUE(PrivateTree::RemoveTree((m_uBase / "root" / "none").string(),
                                        (m_uBase / "root").string(), sError));
}

}  // namespace
