/*
 * Scrambles text with repeating XOR keys and carries the result as Base64. The Encode/Decode pair
 * makes one forward pass, while Encrypt/Decrypt adds a backward pass and also accepts a literal
 * key. Keys live in one table behind a lock; GetKey returns a copy, so the passes run without
 * holding it. Both ends must use the same key, so text scrambled before a SetKey call needs the
 * earlier key to be read back. The char* forms wrap the string forms.
 */
#include "support/Scrambler.h"
#include "support/TextCoding.h"

#include <cstring>
#include <mutex>
#include <vector>


namespace {

// Built-in values shared with the servers and with stored data.
constexpr char kKeyA[] = "vK7#qT2!mZ9@x";
constexpr char kKeyM[] = "Rb4$Lw8%Hn1&j";
constexpr char kKeyL[] = "pE6*Gs3^Yd5(k";
constexpr char kKeyE[] = "Qm7Vx2Kd9Rb4Tz6Wn1Hs8Jc3Lf5Gp0YaE";
constexpr char kKeyC[] = "Nh3Pw8Ck1Xr6Dv9Bt4Mz2Fy7Sg5Qe0J";
constexpr char kKeyDefault[] = "Ud5Ks9Wl2Ao7Ej4Ri1Tn8Yc6Hm3Vb0Gx";
// Key length is part of the format: it sets the period of the XOR pattern, so a key of another
// length changes which bytes are left untouched.
static_assert(sizeof(kKeyA) - 1 == 13 && sizeof(kKeyM) - 1 == 13 && sizeof(kKeyL) - 1 == 13);
static_assert(sizeof(kKeyE) - 1 == 33 && sizeof(kKeyC) - 1 == 31);
static_assert(sizeof(kKeyDefault) - 1 == 32);

struct KeyTable {
    std::string m_sA = kKeyA, m_sM = kKeyM, m_sL = kKeyL, m_sE = kKeyE, m_sC = kKeyC;
    std::string m_sDefault = kKeyDefault;
};

// Guards g_uKeys.
std::mutex g_uKeyLock;
KeyTable g_uKeys;

// Looks up with bEncrypt true for decryption as well, so that both directions resolve a selector
// to the same key.
std::string ChooseKey(const std::string& sKeyOrSelector, bool bSelector) {
    return bSelector ? Scrambler::GetKey(sKeyOrSelector, true) : sKeyOrSelector;
}

std::string Text(const char* s) {
    return std::string(s ? s : "");
}

// In place over a NUL-terminated buffer: the result of the string form copied back whole.
template <typename F>
bool InPlace(char* sText, F fTransform) {
    // A null buffer is accepted as nothing to do and reported as success.
    if (!sText)
        return true;
    // The transform works on a copy, so the buffer is overwritten only once the whole result
    // exists; the extra byte copied is the terminating NUL.
    const std::string sResult = fTransform(std::string(sText));
    std::memcpy(sText, sResult.c_str(), sResult.size() + 1);
    return true;
}

// The decoded text ends at its first zero byte.
std::string CutAtNul(const std::vector<unsigned char>& vBytes) {
    size_t n = 0;
    while (n < vBytes.size() && vBytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(vBytes.data()), n);
}

}  // namespace

// The pattern repeats every L + 1 bytes, and the last byte of each period is left as it is. With a
// 13-character key, bytes 0 to 12 are XORed, byte 13 is skipped and byte 14 starts again at
// sKey[0]. XOR undoes itself, so running the same pass twice restores the data. An empty key
// changes nothing.
void Scrambler::ForwardPass(unsigned char* pData, size_t iLength, const std::string& sKey) {
    const size_t L = sKey.size();
    if (L == 0)
        return;
    for (size_t p = 0; p < iLength; ++p) {
        size_t i = p % (L + 1);
        if (i < L)
            pData[p] ^= static_cast<unsigned char>(sKey[i]);
    }
}

void Scrambler::BackwardPass(unsigned char* pData, size_t iLength, const std::string& sKey) {
    const size_t L = sKey.size();
    if (L == 0)
        return;
    for (size_t p = 0; p < iLength; ++p) {
        size_t i = p % (L + 1);
        // Same period and skipped positions as ForwardPass, but the key is read from its end: byte
        // 0 meets the last key character.
        if (i < L)
            pData[p] ^= static_cast<unsigned char>(sKey[L - 1 - i]);
    }
}

// "A" works in both modes, "E" and "C" only with bEncrypt set, "M" and "L" only without it.
// Everything else falls back to the default key without an error, so GetKey("M", true) returns the
// default, not the "M" key.
std::string Scrambler::GetKey(const std::string& sSelector, bool bEncrypt) {
    std::lock_guard<std::mutex> lock(g_uKeyLock);
    if (sSelector == "A")
        return g_uKeys.m_sA;
    if (bEncrypt) {
        if (sSelector == "E")
            return g_uKeys.m_sE;
        if (sSelector == "C")
            return g_uKeys.m_sC;
    } else {
        if (sSelector == "M")
            return g_uKeys.m_sM;
        if (sSelector == "L")
            return g_uKeys.m_sL;
    }
    return g_uKeys.m_sDefault;
}

bool Scrambler::SetKey(const std::string& sSelector, const std::string& sKey) {
    // An empty key is refused because the passes would then leave the text unscrambled.
    if (sKey.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_uKeyLock);
    std::string* pKey = nullptr;
    if (sSelector == "A")
        pKey = &g_uKeys.m_sA;
    else if (sSelector == "M")
        pKey = &g_uKeys.m_sM;
    else if (sSelector == "L")
        pKey = &g_uKeys.m_sL;
    else if (sSelector == "E")
        pKey = &g_uKeys.m_sE;
    else if (sSelector == "C")
        pKey = &g_uKeys.m_sC;
    else if (sSelector.empty())
        pKey = &g_uKeys.m_sDefault;
    // Unlike GetKey, an unknown selector is an error here, so a mistyped one cannot replace the
    // default key; only an empty selector reaches that.
    if (!pKey)
        return false;
    *pKey = sKey;
    return true;
}

void Scrambler::ResetKeys() {
    std::lock_guard<std::mutex> lock(g_uKeyLock);
    g_uKeys = KeyTable();
}

std::string Scrambler::EncodeString(const std::string& sText, const std::string& sSelector) {
    // Besides being a shortcut, this keeps size() - 1 below from wrapping round to a huge length.
    if (sText.empty())
        return std::string();
    std::string sData = sText;
    // The last byte is never scrambled.
    ForwardPass(reinterpret_cast<unsigned char*>(sData.data()), sData.size() - 1,
                GetKey(sSelector, false));
    std::string sOut;
    TextCoding::Base64Encode(sData.data(), sData.size(), sOut, false);
    return sOut;
}

std::string Scrambler::DecodeString(const std::string& sText, const std::string& sSelector) {
    if (sText.empty())
        return std::string();
    std::vector<unsigned char> vBytes = TextCoding::Base64Decode(sText);
    // Mirrors the encoder, which leaves the last byte alone: a single byte was never scrambled,
    // and an empty result must not reach size() - 1.
    if (vBytes.size() >= 2)
        ForwardPass(vBytes.data(), vBytes.size() - 1, GetKey(sSelector, false));
    return CutAtNul(vBytes);
}

std::string Scrambler::EncryptString(const std::string& sText, const std::string& sKeyOrSelector,
                                     bool bSelector) {
    if (sText.empty())
        return std::string();
    const std::string sKey = ChooseKey(sKeyOrSelector, bSelector);
    std::string sData = sText;
    auto* p = reinterpret_cast<unsigned char*>(sData.data());
    // Both passes stop before the last byte, as in EncodeString, and DecryptString relies on the
    // same limit.
    ForwardPass(p, sData.size() - 1, sKey);
    BackwardPass(p, sData.size() - 1, sKey);
    std::string sOut;
    TextCoding::Base64Encode(sData.data(), sData.size(), sOut, false);
    return sOut;
}

std::string Scrambler::DecryptString(const std::string& sText, const std::string& sKeyOrSelector,
                                     bool bSelector) {
    if (sText.empty())
        return std::string();
    const std::string sKey = ChooseKey(sKeyOrSelector, bSelector);
    std::vector<unsigned char> vBytes = TextCoding::Base64Decode(sText);
    if (vBytes.size() >= 2) {
        // Undoes the passes in reverse order. Both are plain XOR over the same range, so the order
        // does not affect the result.
        BackwardPass(vBytes.data(), vBytes.size() - 1, sKey);
        ForwardPass(vBytes.data(), vBytes.size() - 1, sKey);
    }
    return CutAtNul(vBytes);
}

// The in-place forms: the caller's buffer is sized for the result (a decoded text is never
// longer than its Base64 form).
bool Scrambler::EncodeString(char* sText, const char* sSelector) {
    // Encoding grows the text: 10 characters become 16 in Base64, so the buffer needs 17 bytes
    // with the NUL.
    return InPlace(sText, [&](const std::string& s) { return EncodeString(s, Text(sSelector)); });
}

bool Scrambler::DecodeString(char* sText, const char* sSelector) {
    return InPlace(sText, [&](const std::string& s) { return DecodeString(s, Text(sSelector)); });
}

bool Scrambler::EncryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    return InPlace(sText, [&](const std::string& s) { return EncryptString(s, Text(sKeyOrSelector), bSelector); });
}

bool Scrambler::DecryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    return InPlace(sText, [&](const std::string& s) { return DecryptString(s, Text(sKeyOrSelector), bSelector); });
}
