#pragma once
// An https server on 127.0.0.1 whose certificate is signed by its own key: its only fault is that nobody
// vouches for it. It serves one small titled page at "/" on a thread of its own until the object ends.
// Header-only; link OpenSSL::SSL, OpenSSL::Crypto and cpp-httplib.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "tests/support/TestFiles.h"

namespace testsupport {

// A certificate for 127.0.0.1 signed by its own key, and its key, written as PEM files.
inline bool WriteSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);  // version 3: it carries extensions
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    // Names the address it serves, so that no other check fails.
    X509_EXTENSION* names =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, const_cast<char*>("IP:127.0.0.1"));
    X509_add_ext(certificate, names, -1);
    X509_EXTENSION_free(names);
    bool ok = X509_sign(certificate, key, EVP_sha256()) > 0;
    FILE* out = std::fopen(certificatePath.c_str(), "w");
    ok = ok && out && PEM_write_X509(out, certificate) == 1;
    if (out) {
        std::fclose(out);
    }
    out = std::fopen(keyPath.c_str(), "w");
    ok = ok && out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out) {
        std::fclose(out);
    }
    X509_free(certificate);
    EVP_PKEY_free(key);
    return ok;
}

class SelfSignedServer {
public:
    SelfSignedServer() : m_folder("/tmp/vesk-self-signed") {
        const std::string certificate = m_folder.Path() + "/server.crt";
        const std::string key = m_folder.Path() + "/server.key";
        if (!WriteSelfSignedCertificate(certificate, key)) {
            return;
        }
        m_server = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
        if (!m_server->is_valid()) {
            return;
        }
        m_server->Get("/", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<title>TLS</title>", "text/html");
        });
        m_port = m_server->bind_to_any_port("127.0.0.1");
        if (m_port > 0) {
            m_thread = std::thread([this] { m_server->listen_after_bind(); });
        }
    }
    ~SelfSignedServer() {
        if (m_thread.joinable()) {
            m_server->stop();
            m_thread.join();
        }
    }
    SelfSignedServer(const SelfSignedServer&) = delete;
    SelfSignedServer& operator=(const SelfSignedServer&) = delete;

    bool Started() const { return m_thread.joinable(); }
    // "https://127.0.0.1:PORT/".
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    TempFolder m_folder;
    std::unique_ptr<httplib::SSLServer> m_server;
    int m_port = -1;
    std::thread m_thread;
};

}  // namespace testsupport
