/*
 * Checks that generated ids end in a rising sequence number, consist of letters and digits, and do
 * not repeat across threads.
 */
#include "support/UniqueId.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(UniqueIdTest, FirstIdEndsWithTheSequenceStartAndHasNoForbiddenCharacters) {
    // Puts the sequence back to its start; without it the endings would depend on how many ids
    // earlier tests had drawn.
    UniqueId::ResetForTesting();
    const std::string sFirst = UniqueId::GenerateUniqueID();
    const std::string sSecond = UniqueId::GenerateUniqueID();
    EXPECT_EQ(sFirst.substr(sFirst.size() - 6), "347283");
    EXPECT_EQ(sSecond.substr(sSecond.size() - 6), "347284");
    for (const std::string& s : {sFirst, sSecond}) {
        EXPECT_EQ(s.find_first_of("+\\/=%?&."), std::string::npos) << s;
        for (char c : s)
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << s;
    }
}

TEST(UniqueIdTest, ConcurrentCallsNeverRepeat) {
    std::vector<std::vector<std::string>> vPerThread(4);
    std::vector<std::thread> vThreads;
    // Each thread fills its own vector, so the collecting needs no lock and the generator is the
    // one thing shared.
    for (auto& v : vPerThread)
        vThreads.emplace_back([&v] {
            for (int i = 0; i < 200; ++i)
                v.push_back(UniqueId::GenerateUniqueID());
        });
    for (auto& t : vThreads)
        t.join();
    std::set<std::string> sAll;
    for (auto& v : vPerThread)
        sAll.insert(v.begin(), v.end());
    // The set drops duplicates, so 4 threads with 200 ids each leave 800 entries only if no id
    // repeats.
    EXPECT_EQ(sAll.size(), 800u);
}

}  // namespace
