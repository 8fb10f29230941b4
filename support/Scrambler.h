#pragma once

#include <string>

// Repeating-key XOR scramblers for short texts, wrapped in Base64. They only keep texts from
// casual reading; they are not encryption. Keys are chosen by a one-letter selector ("A",
// "M", "L", "E", "C"; any other text selects the default key) or given by the caller.
//
// Position rule: for a key of L bytes, data byte p pairs with key index p mod (L + 1); the
// index L is skipped (that byte stays). The string forms never touch the text's last byte.
//
// The selector keys are settings: they start with the values shared with the servers and
// with stored data and may be replaced at start-up (SetKey). They are never logged.
class Scrambler {
public:
    // One XOR pass, then Base64. sText is changed in place; its buffer must hold
    // 4 * ceil(n / 3) + 1 bytes for a text of n bytes. Always true.
    static bool EncodeString(char* sText, const char* sSelector);
    // Base64-decode, one XOR pass; the result ends at its first zero byte. Always true.
    static bool DecodeString(char* sText, const char* sSelector);
    // Two XOR passes (key forwards, then key backwards), then Base64. With bSelector the
    // second argument is a selector, else it is the key itself. Buffer as EncodeString.
    static bool EncryptString(char* sText, const char* sKeyOrSelector, bool bSelector);
    static bool DecryptString(char* sText, const char* sKeyOrSelector, bool bSelector);

    // The same on strings (no buffer sizing for the caller).
    static std::string EncodeString(const std::string& sText, const std::string& sSelector);
    static std::string DecodeString(const std::string& sText, const std::string& sSelector);
    static std::string EncryptString(const std::string& sText, const std::string& sKeyOrSelector,
                                     bool bSelector);
    static std::string DecryptString(const std::string& sText, const std::string& sKeyOrSelector,
                                     bool bSelector);

    // Key of a selector for the routine family: bEncrypt picks the EncryptString table ("A",
    // "E", "C"), otherwise the EncodeString table ("A", "M", "L"); other selectors give the
    // default key.
    static std::string GetKey(const std::string& sSelector, bool bEncrypt);
    // Replaces the key of a selector ("A", "M", "L", "E", "C", or "" for the default key).
    // False for an unknown selector or an empty key.
    static bool SetKey(const std::string& sSelector, const std::string& sKey);
    // Puts the built-in values back (tests).
    static void ResetKeys();

    // The XOR passes themselves over iLength bytes (the callers decide how many).
    static void ForwardPass(unsigned char* pData, size_t iLength, const std::string& sKey);
    static void BackwardPass(unsigned char* pData, size_t iLength, const std::string& sKey);
};
