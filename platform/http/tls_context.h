// The server side of TLS: the context every HTTPS connection of one server shares, made
// from a certificate chain and its private key in PEM files, allowing TLS 1.2 and 1.3 only,
// and in TLS 1.2 only ECDHE suites with AES-GCM or ChaCha20-Poly1305.
// Internal to platform/http: its Asio type stays in this folder.
#pragma once

#include <memory>
#include <string>

// clang-format off
#include <utility>
#include <boost/asio/ssl/context.hpp>
// clang-format on

namespace velmora::http {

// Raises velmora::Error, naming the file but never showing its contents, when a path is
// empty, a file is missing or unreadable or holds no PEM certificate or unencrypted private
// key, or when the key does not belong to the chain's first certificate.
std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(
    const std::string& certificateChainFile, const std::string& privateKeyFile);

}  // namespace velmora::http
