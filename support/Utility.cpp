// Utility's forwards to the classes that hold those routines. The class's
// other concerns have a source each: UtilityText, UtilityFiles, UtilityProcess, UtilityTime and
// UtilitySystem (one class, several sources, as its tests are split).
#include "support/Utility.h"

#include "support/ErrorText.h"
#include "support/HostLookup.h"
#include "support/PayloadCipher.h"
#include "support/RequestCheck.h"
#include "support/Scrambler.h"
#include "support/UniqueId.h"

// ---- Error texts -------------------------------------------------------------------------

const char* Utility::GetErrorText(int iErrorCode) {
    // The pointer is passed on without a copy, so the text lives as long as ErrorText keeps it.
    return ErrorText::GetErrorText(iErrorCode);
}

// ---- Forwards ----------------------------------------------------------------------------

bool Utility::EncryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    // The caller's own buffer is handed over, not a copy, and no argument is tested for null on
    // the way. How sKeyOrSelector is read depends on bSelector, which Scrambler interprets.
    return Scrambler::EncryptString(sText, sKeyOrSelector, bSelector);
}

bool Utility::DecryptString(char* sText, const char* sKeyOrSelector, bool bSelector) {
    return Scrambler::DecryptString(sText, sKeyOrSelector, bSelector);
}

bool Utility::DecodeString(char* sText, const char* sSelector) {
    return Scrambler::DecodeString(sText, sSelector);
}

void Utility::EncryptBuffer(void* pBuffer, size_t iLength, const char* sKey) {
    // The length has to go along because an untyped pointer does not tell where the data ends.
    PayloadCipher::EncryptBuffer(pBuffer, iLength, sKey);
}

bool Utility::EncryptRequest(const std::string& sQuery, std::string& sOutput) {
    return RequestCheck::EncryptRequest(sQuery, sOutput);
}

std::string Utility::GenerateUniqueID() {
    // Can be called from several threads, as UniqueId draws its counters under a lock. The
    // sequence is raised before use, so the first id of a process ends in 347283.
    return UniqueId::GenerateUniqueID();
}

bool Utility::ParseURL(const std::string& sURL, std::string& sHost, int& iPort, std::string& sPath) {
    // The three results are the caller's variables by reference; nothing here resets them if
    // parsing fails.
    return HostLookup::ParseURL(sURL, sHost, iPort, sPath);
}

bool Utility::GetIPAddressByName(const std::string& sHost, std::string& sAddress) {
    return HostLookup::GetIPAddressByName(sHost, sAddress);
}

bool Utility::GetIPAddressOfHost(const std::string& sHost, std::string& sAddress) {
    return HostLookup::GetIPAddressOfHost(sHost, sAddress);
}

bool Utility::IsPrivateIPAddress(const std::string& sAddress) {
    return HostLookup::IsPrivateIPAddress(sAddress);
}

std::string Utility::TrimURLQuery(const std::string& sURL) {
    return HostLookup::TrimURLQuery(sURL);
}

bool Utility::URLDownload(const std::string& sURL, int iExpectedLength, bool bSmallChunks,
                          char*& pData, int& iContentLength, int& iReceivedLength) {
    // pData is a reference to the caller's pointer, so HostLookup can set it directly. This layer
    // neither allocates nor frees, which leaves ownership of the data to the rules of
    // HostLookup::URLDownload.
    return HostLookup::URLDownload(sURL, iExpectedLength, bSmallChunks, pData, iContentLength,
                                   iReceivedLength);
}
