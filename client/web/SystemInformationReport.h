#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The system-information report a host may ask of a participant: this computer's summary,
// drives, processes, installed programs, services and logs as one tagged text, travelling as
// one zlib stream with its uncompressed length beside it.
class SystemInformationReport {
public:
    // A report is text; anything announced larger is refused before memory is taken for it.
    static constexpr uint32_t MAX_ORIGIN_LENGTH = 4u << 20;

    // The whole report text (without the NUL). False when the system query failed.
    static bool Build(bool bDesktopSharable, std::string& sText);
    // One zlib stream of the bytes; false on failure.
    static bool Compress(const char* pData, size_t iLength, std::string& sOut);
    // Inflates to exactly iOriginLength bytes (1 to MAX_ORIGIN_LENGTH): a stream that ends
    // early, runs on, is damaged or announces a bad length gives null. The last byte of the
    // result is made NUL, so it is always a terminated text.
    static std::unique_ptr<char[]> Inflate(const char* pData, size_t iLength, int64_t iOriginLength);
};
