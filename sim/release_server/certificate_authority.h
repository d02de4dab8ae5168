// A throw-away certificate authority for HTTPS servers on this machine.
//
// The local release server needs a certificate that the updater verifies
// like any other: the test or demo makes a CA at start-up (key and
// self-signed certificate, in memory only), issues the server's certificate
// for localhost, 127.0.0.1 and ::1 with it, and hands the CA certificate's
// PEM to the updater as its extra CA bundle. A second CA gives a server
// certificate that does not verify.
//
//     sim::CertificateAuthority ca("Tovik test CA");
//     sim::PemIdentity server = ca.issueLoopbackServer();
//     support::writeFileAtomically(caFile, ca.certificatePem());
#pragma once

#include <memory>
#include <string>

#include "support/errors.h"

namespace sim {

// OpenSSL refused to make a key or certificate; the message says which step.
class CertificateError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Certificate error"; }
};

// A certificate and its private key, both in PEM form.
struct PemIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

class CertificateAuthority {
public:
    // A new P-256 key and a self-signed CA certificate named commonName,
    // valid from an hour ago for two days.
    explicit CertificateAuthority(const std::string& commonName);
    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority&) = delete;
    CertificateAuthority& operator=(const CertificateAuthority&) = delete;

    const std::string& certificatePem() const;

    // A server certificate signed by this CA for localhost, 127.0.0.1 and
    // ::1, with a new key.
    PemIdentity issueLoopbackServer() const;

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
};

}  // namespace sim
