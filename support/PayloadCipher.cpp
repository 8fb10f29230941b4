/*
 * Scrambles a buffer in place through Scrambler's forward pass; a null key, unlike an empty one,
 * selects the default key.
 */
#include "support/PayloadCipher.h"

#include <string>

#include "support/Scrambler.h"

void PayloadCipher::EncryptBuffer(void* pBuffer, size_t iLength, const char* sKey) {
    if (!pBuffer || iLength == 0)
        return;
    const std::string sUsedKey = sKey ? std::string(sKey) : Scrambler::GetKey(std::string(), true);
    Scrambler::ForwardPass(static_cast<unsigned char*>(pBuffer), iLength, sUsedKey);
}
