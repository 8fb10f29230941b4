#pragma once

#include <cstddef>

// The meeting-packet payload cipher: repeating-key XOR in place over exactly iLength bytes
// (key index p mod (L + 1); index L leaves its byte unchanged). Applying it twice with the
// same key restores the data. Without a key the scramblers' default key is used. It hides
// payloads from casual reading only.
class PayloadCipher {
public:
    static void EncryptBuffer(void* pBuffer, size_t iLength, const char* sKey);
};
