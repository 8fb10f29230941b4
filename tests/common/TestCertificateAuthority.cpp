/*
 * Builds X.509 certificates in memory with OpenSSL and writes them and the leaf keys as PEM files.
 * Create has to succeed before IssueLeaf, which takes its issuer name and signing key from the
 * root kept in the object. Both draw serial numbers from one counter, so certificates of one
 * object differ in serial. A failed step comes back as a plain false.
 */
#include "common/TestCertificateAuthority.h"

#include <cstdio>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// The context hands OpenSSL both certificates, because values such as "hash" and "keyid:always"
// are computed from them. The subject's public key must therefore be set before this is called.
bool AddExtension(X509* pCertificate, X509* pIssuer, int iNid, const std::string& sValue) {
    X509V3_CTX uContext;
    X509V3_set_ctx_nodb(&uContext);
    X509V3_set_ctx(&uContext, pIssuer, pCertificate, nullptr, nullptr, 0);
    X509_EXTENSION* pExtension = X509V3_EXT_conf_nid(nullptr, &uContext, iNid, sValue.c_str());
    if (!pExtension)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
    const bool bOk = X509_add_ext(pCertificate, pExtension, -1) == 1;
    X509_EXTENSION_free(pExtension);
    return bOk;
}

bool SetName(X509_NAME* pName, const std::string& sCommonName) {
    return X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("Quillora tests"), -1, -1, 0) == 1 &&
           X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>(sCommonName.c_str()), -1, -1, 0) == 1;
}

bool WriteCertificate(const std::string& sPath, X509* pCertificate) {
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = PEM_write_X509(f, pCertificate) == 1;
    // fclose comes first so the file is closed even after a failed write, and its result counts
    // because buffered bytes may only reach the disk here.
    return std::fclose(f) == 0 && bOk;
}

bool WriteKey(const std::string& sPath, EVP_PKEY* pKey) {
    FILE* f = std::fopen(sPath.c_str(), "wb");
    if (!f)
        return false;
    // With no cipher and no passphrase the key is written unencrypted.
    const bool bOk = PEM_write_PrivateKey(f, pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && bOk;
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const std::string& sFolder, const std::string& sName)
    : m_sFolder(sFolder), m_sName(sName) {
    // An empty folder stays empty, which leaves the file names relative to the working directory.
    if (!m_sFolder.empty() && m_sFolder.back() != '/')
        m_sFolder += '/';
}

TestCertificateAuthority::~TestCertificateAuthority() {
    // Both free functions accept null, so this also holds when Create never ran or stopped early.
    X509_free(m_pRoot);
    EVP_PKEY_free(m_pKey);
}

bool TestCertificateAuthority::Create() {
    m_pKey = EVP_EC_gen("P-256");
    m_pRoot = X509_new();
    if (!m_pKey || !m_pRoot)
        return false;
    // The version field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(m_pRoot, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(m_pRoot), m_lSerial++);
    X509_gmtime_adj(X509_getm_notBefore(m_pRoot), -86400L);
    X509_gmtime_adj(X509_getm_notAfter(m_pRoot), 30L * 86400L);
    X509_set_pubkey(m_pRoot, m_pKey);
    // The subject is filled before it is copied as issuer, and signing comes last because the
    // signature covers all the rest. The subject key identifier added here is what a leaf's
    // "keyid:always" refers to.
    if (!SetName(X509_get_subject_name(m_pRoot), m_sName + " root") ||
        X509_set_issuer_name(m_pRoot, X509_get_subject_name(m_pRoot)) != 1 ||
        !AddExtension(m_pRoot, m_pRoot, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(m_pRoot, m_pRoot, NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(m_pRoot, m_pRoot, NID_subject_key_identifier, "hash") ||
        X509_sign(m_pRoot, m_pKey, EVP_sha256()) == 0)
        return false;
    m_sRootFile = m_sFolder + m_sName + "-root.pem";
    return WriteCertificate(m_sRootFile, m_pRoot);
}

bool TestCertificateAuthority::IssueLeaf(const std::string& sLeafName, const std::vector<std::string>& vDNSNames,
                                         const std::vector<std::string>& vIPAddresses, int iFromDays, int iToDays,
                                         Leaf& uLeaf) {
    EVP_PKEY* pKey = EVP_EC_gen("P-256");
    X509* pLeaf = X509_new();
    bool bOk = pKey && pLeaf;
    std::string sAltNames;
    for (const std::string& s : vDNSNames)
        sAltNames += (sAltNames.empty() ? "DNS:" : ",DNS:") + s;
    for (const std::string& s : vIPAddresses)
        sAltNames += (sAltNames.empty() ? "IP:" : ",IP:") + s;
    if (bOk) {
        X509_set_version(pLeaf, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(pLeaf), m_lSerial++);
        X509_gmtime_adj(X509_getm_notBefore(pLeaf), long(iFromDays) * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(pLeaf), long(iToDays) * 86400L);
        X509_set_pubkey(pLeaf, pKey);
        // The chain stops at the first failure, and without names or addresses the alternative
        // name extension is left out.
        bOk = SetName(X509_get_subject_name(pLeaf), sLeafName) &&
              X509_set_issuer_name(pLeaf, X509_get_subject_name(m_pRoot)) == 1 &&
              AddExtension(pLeaf, m_pRoot, NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(pLeaf, m_pRoot, NID_key_usage, "critical,digitalSignature") &&
              AddExtension(pLeaf, m_pRoot, NID_ext_key_usage, "serverAuth") &&
              AddExtension(pLeaf, m_pRoot, NID_authority_key_identifier, "keyid:always") &&
              (sAltNames.empty() || AddExtension(pLeaf, m_pRoot, NID_subject_alt_name, sAltNames)) &&
              X509_sign(pLeaf, m_pKey, EVP_sha256()) != 0;
    }
    if (bOk) {
        // The paths are set only for a signed leaf, but they stay set if writing a file then
        // fails.
        uLeaf.sCertificateFile = m_sFolder + m_sName + "-" + sLeafName + ".pem";
        uLeaf.sKeyFile = m_sFolder + m_sName + "-" + sLeafName + "-key.pem";
        bOk = WriteCertificate(uLeaf.sCertificateFile, pLeaf) && WriteKey(uLeaf.sKeyFile, pKey);
    }
    // Every path reaches these frees, as nothing returns early after the allocations.
    X509_free(pLeaf);
    EVP_PKEY_free(pKey);
    return bOk;
}
