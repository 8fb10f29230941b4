// Compiled into every conversion test: ends the process-wide GUI layer after the last test,
// so no thread of it is left running when the process exits.
#include <gtest/gtest.h>

#include "converter/ConverterCore.h"

namespace {
class ReleaseAtEnd : public ::testing::Environment {
public:
    void TearDown() override { ConverterCore::ReleaseProcessResources(); }
};
[[maybe_unused]] ::testing::Environment* const g_pReleaseAtEnd =
    ::testing::AddGlobalTestEnvironment(new ReleaseAtEnd);
}  // namespace
