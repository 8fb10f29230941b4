#pragma once

// A certificate authority made at test time with the OpenSSL API: an EC P-256 root and
// server certificates it signs, written as PEM files into a folder of the test's own.
// Nothing is stored in the tree; every run makes fresh keys.

#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

class TestCertificateAuthority {
public:
    struct Leaf {
        std::string sCertificateFile;  // the leaf followed by nothing else (the root is trusted)
        std::string sKeyFile;
    };

    // sFolder must exist; files are named after sName.
    TestCertificateAuthority(const std::string& sFolder, const std::string& sName);
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // Makes the root key and self-signed root certificate and writes the root's PEM.
    bool Create();
    const std::string& RootFile() const { return m_sRootFile; }

    // A server certificate for the given DNS names and IP addresses, valid from iFromDays to
    // iToDays relative to now (negative: in the past).
    bool IssueLeaf(const std::string& sLeafName, const std::vector<std::string>& vDNSNames,
                   const std::vector<std::string>& vIPAddresses, int iFromDays, int iToDays, Leaf& uLeaf);

private:
    std::string m_sFolder;
    std::string m_sName;
    std::string m_sRootFile;
    EVP_PKEY* m_pKey = nullptr;
    X509* m_pRoot = nullptr;
    long m_lSerial = 1;
};
