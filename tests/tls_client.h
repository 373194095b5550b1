// For the HTTPS tests: certificates made at test time and a small blocking TLS client whose
// protocol versions a test chooses, so that a refused version is the server's refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tests/http_client.h"

namespace velmora::testing {

struct TestCertificate {
  std::string chainFile;  // PEM: a self-signed certificate for "localhost"
  std::string keyFile;    // PEM: its unencrypted private key
};

enum class KeyKind { kEcdsaP256, kRsa2048 };

// A fresh key and self-signed certificate, written as <folder>/<name>.crt and .key.
TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name,
                                    KeyKind kind = KeyKind::kEcdsaP256);

// TLS protocol versions as OpenSSL numbers them (TLS1_VERSION ... TLS1_3_VERSION); 0 leaves
// that end open.
struct TlsVersions {
  int min = 0;
  int max = 0;
  // The TLS 1.2 (and older) suites offered, in OpenSSL's notation; empty: all of them.
  std::string ciphers = {};
};

// One request over a fresh TLS connection and the reply read until the server closes the
// connection (send "Connection: close"). Nothing when the handshake fails; `error` then
// holds OpenSSL's reason.
std::optional<RawResponse> TlsFetch(uint16_t port, const std::string& request,
                                    TlsVersions versions = {}, std::string* error = nullptr);

}  // namespace velmora::testing
