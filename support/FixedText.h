#pragma once

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>

// Copies a NUL-terminated text into a fixed buffer of iCapacity bytes, cutting it to fit and
// always terminating it. A null source stores the empty text.
inline void CopyFixedText(char* pBuffer, size_t iCapacity, const char* sText) {
    if (!pBuffer || iCapacity == 0)
        return;
    size_t iLength = sText ? strnlen(sText, iCapacity - 1) : 0;
    if (iLength)
        std::memcpy(pBuffer, sText, iLength);
    pBuffer[iLength] = '\0';
}

template <size_t N>
inline void CopyFixedText(char (&aBuffer)[N], const char* sText) {
    CopyFixedText(aBuffer, N, sText);
}

template <size_t N>
inline void CopyFixedText(char (&aBuffer)[N], const std::string& sText) {
    CopyFixedText(aBuffer, N, sText.c_str());
}

// A client-wide text of at most N - 1 bytes that one thread writes and others read: every
// access copies under a small lock, so a reader never sees half of an update.
template <size_t N>
class FixedText {
public:
    static constexpr size_t CAPACITY = N;

    FixedText() { m_aText[0] = '\0'; }
    explicit FixedText(const char* sInitial) { CopyFixedText(m_aText, N, sInitial); }
    FixedText(const FixedText&) = delete;
    FixedText& operator=(const FixedText&) = delete;

    void Set(const char* sText) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        CopyFixedText(m_aText, N, sText);
    }
    void Set(const std::string& sText) { Set(sText.c_str()); }
    // Stores iLength bytes (not necessarily terminated), cut to the capacity.
    void Set(const char* pText, size_t iLength) {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        size_t iCopy = iLength < N - 1 ? iLength : N - 1;
        if (iCopy)
            std::memcpy(m_aText, pText, iCopy);
        m_aText[iCopy] = '\0';
        m_aText[strnlen(m_aText, iCopy)] = '\0';
    }
    std::string Get() const {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return std::string(m_aText);
    }
    // Copies into a caller's buffer, cut to fit and terminated.
    void CopyTo(char* pBuffer, size_t iCapacity) const {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        CopyFixedText(pBuffer, iCapacity, m_aText);
    }
    bool IsEmpty() const {
        std::lock_guard<std::mutex> uGuard(m_uLock);
        return m_aText[0] == '\0';
    }

private:
    // Guards m_aText.
    mutable std::mutex m_uLock;
    char m_aText[N];
};

// The 512-byte UTF-8 text of the client-wide settings.
using ClientText = FixedText<512>;
