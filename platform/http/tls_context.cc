#include "platform/http/tls_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/error.h"

namespace velmora::http {
namespace {

// OpenSSL reports the failure's reason without the bytes it read.
std::string OpenSslReason() {
  // ERR_get_error takes the oldest entry of the thread's error queue; the rest is cleared so that
  // it cannot be mistaken for the cause of a later failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no further detail";
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : "error " + std::to_string(code);
}

// Opening the file ourselves tells a missing or unreadable file apart from one that
// OpenSSL cannot parse.
std::unique_ptr<BIO, decltype(&BIO_free)> OpenPem(const char* what, const std::string& path) {
  std::unique_ptr<BIO, decltype(&BIO_free)> none(nullptr, BIO_free);
  if (path.empty()) throw Error(std::string("no HTTPS ") + what + " file is set");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    throw Error(std::string("the HTTPS ") + what + " file \"" + path + "\" does not exist");
  }
  // On Linux fopen can open a folder for reading and only the reads fail, so a folder is told
  // apart here.
  if (std::filesystem::is_directory(path, ec)) {
    throw Error(std::string("the HTTPS ") + what + " file \"" + path + "\" is a folder");
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    throw Error(std::string("the HTTPS ") + what + " file \"" + path +
                "\" cannot be read: " + std::strerror(errno));
  }
  // BIO_CLOSE hands the FILE to the BIO, and freeing the BIO closes it. If no BIO was made, the
  // file still has to be closed by hand.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_fp(file, BIO_CLOSE), BIO_free);
  if (!bio) {
    std::fclose(file);
    throw Error("out of memory reading \"" + path + "\"");
  }
  return bio;
}

constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// An encrypted key would otherwise make OpenSSL prompt for its pass phrase on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

}  // namespace

std::unique_ptr<boost::asio::ssl::context> MakeServerTlsContext(
    const std::string& certificateChainFile, const std::string& privateKeyFile) {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* ctx = context->native_handle();
  // Older protocol versions are refused here, whatever the system's OpenSSL configuration
  // allows.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    throw Error("TLS 1.2 and 1.3 cannot be set up: " + OpenSslReason());
  }
  context->set_options(ssl::context::default_workarounds | ssl::context::no_compression |
                       ssl::context::single_dh_use);
  // TLS 1.2 suites: forward-secret key exchange and authenticated encryption only (no RSA
  // key transport, no CBC, no SHA-1 MACs), whatever the system's default list holds; the
  // server's order wins. TLS 1.3's own suites all qualify and stay as they are.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Suites) != 1) {
    throw Error("the TLS 1.2 cipher suites cannot be set up: " + OpenSslReason());
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);

  OpenPem("certificate chain", certificateChainFile);  // the file's own failures first
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(ctx, certificateChainFile.c_str()) != 1) {
    throw Error("the HTTPS certificate chain file \"" + certificateChainFile +
                "\" holds no usable PEM certificate: " + OpenSslReason());
  }

  auto keyFile = OpenPem("private key", privateKeyFile);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyFile.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
  if (!key) {
    throw Error("the HTTPS private key file \"" + privateKeyFile +
                "\" holds no unencrypted PEM private key: " + OpenSslReason());
  }
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    throw Error("the HTTPS private key in \"" + privateKeyFile +
                "\" does not match the certificate in \"" + certificateChainFile + "\"");
  }
  return context;
}

}  // namespace velmora::http
