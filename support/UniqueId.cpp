#include "support/UniqueId.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "support/Rand15.h"
#include "support/SHA1.h"
#include "support/TextCoding.h"

namespace {
// Calls come from the facade, the streaming client and the helper thread: one lock makes
// every call take counter values of its own.
// Guards the counter and sequence below. Rand15's lock is taken inside it.
std::mutex g_uIdLock;
bool g_bCounterStarted = false;
int64_t g_iCounter = 0;
int64_t g_iSequence = 347282;
}  // namespace

std::string UniqueId::GenerateUniqueID() {
    std::string sSource;
    int64_t iSequence;
    {
        std::lock_guard<std::mutex> lock(g_uIdLock);
        if (!g_bCounterStarted) {
            g_bCounterStarted = true;
            g_iCounter = static_cast<int64_t>(std::time(nullptr));
            Rand15::Seed(static_cast<uint32_t>(g_iCounter));
        } else {
            ++g_iCounter;
        }
        Rand15::Next();
        Rand15::Next();
        const auto uNow = std::chrono::system_clock::now().time_since_epoch();
        const int64_t iMs = std::chrono::duration_cast<std::chrono::milliseconds>(uNow).count();
        const int iSecond = static_cast<int>((iMs / 1000) % 60);
        const int iMillisecond = static_cast<int>(iMs % 1000);
        const int iRandom = Rand15::Next();
        char sBuffer[96];
        std::snprintf(sBuffer, sizeof(sBuffer), "%lld-%d-%d-%d", static_cast<long long>(g_iCounter),
                      iSecond, iMillisecond, iRandom);
        sSource = sBuffer;
        iSequence = ++g_iSequence;
    }
    std::string sId = SHA1::DigestBase64(sSource) + std::to_string(iSequence);
    for (const char* sDrop : {"+", "\\", "/", "=", "%", "?", "&", "."})
        sId = TextCoding::ReplaceAll(sId, sDrop, "");
    return sId;
}

void UniqueId::ResetForTesting() {
    std::lock_guard<std::mutex> lock(g_uIdLock);
    g_bCounterStarted = false;
    g_iCounter = 0;
    g_iSequence = 347282;
}
