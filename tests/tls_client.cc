#include "tests/tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace velmora::testing {
namespace {

// The free function is a template argument, so the deleter carries no data and each alias names
// its own matching function.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Context = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

// `write` receives the open file and must return 1 for success, as the PEM writers do. The file is
// closed before the result is judged, so the throw leaks no handle.
void WritePem(const std::string& path, auto write) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  bool ok = write(f) == 1;
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write PEM to " + path);
}

std::string Reason() {
  // Takes the oldest queued error and drops the others, so a later call cannot report a leftover
  // of this one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The status line, the header fields and the body of one reply.
RawResponse Parse(const std::string& text) {
  RawResponse r;
  size_t headEnd = text.find("\r\n\r\n");
  // Text without a complete head, such as a connection closed early, gives a default RawResponse
  // rather than an exception.
  if (headEnd == std::string::npos || text.compare(0, 5, "HTTP/") != 0) return r;
  // In "HTTP/1.1 200 OK" the three characters after the first blank are "200".
  r.status = std::stoi(text.substr(text.find(' ') + 1, 3));
  size_t pos = text.find("\r\n") + 2;
  // The last header line ends exactly at headEnd, so while pos is below it the search for a line
  // end succeeds.
  while (pos < headEnd) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Header names are stored in lower case, so tests look them up that way. A repeated name keeps
    // its last value.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t v = line.find_first_not_of(' ', colon + 1);
    r.headers[name] = v == std::string::npos ? "" : line.substr(v);
    pos = end + 2;
  }
  r.body = text.substr(headEnd + 4);
  return r;
}

}  // namespace

TestCertificate MakeTestCertificate(const std::string& folder, const std::string& name,
                                    KeyKind kind) {
  Key key(kind == KeyKind::kRsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  Cert cert(X509_new());
  if (!key || !cert) throw std::runtime_error("cannot make a test key: " + Reason());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), subject);
  X509_set_pubkey(cert.get(), key.get());
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign the test certificate: " + Reason());
  }
  TestCertificate files{folder + "/" + name + ".crt", folder + "/" + name + ".key"};
  WritePem(files.chainFile, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  WritePem(files.keyFile, [&](FILE* f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

std::optional<RawResponse> TlsFetch(uint16_t port, const std::string& request, TlsVersions versions,
                                    std::string* error) {
  Context ctx(SSL_CTX_new(TLS_client_method()));
  // Level 0 lets this client offer the old versions at all: refusing them is the server's
  // job, not the client library's.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), versions.min);
  SSL_CTX_set_max_proto_version(ctx.get(), versions.max);
  std::string ciphers = (versions.ciphers.empty() ? "ALL" : versions.ciphers) + ":@SECLEVEL=0";
  if (SSL_CTX_set_cipher_list(ctx.get(), ciphers.c_str()) != 1) {
    throw std::runtime_error("this OpenSSL offers none of " + ciphers);
  }

  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  timeval limit{60, 0};  // a watchdog: a hung server fails the test instead of hanging it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Ssl ssl(SSL_new(ctx.get()));
  SSL_set_fd(ssl.get(), fd);
  std::optional<RawResponse> reply;
  if (SSL_connect(ssl.get()) != 1) {
    if (error) *error = Reason();
  } else {
    SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
    std::string text;
    char buf[16384];
    int n;
    while ((n = SSL_read(ssl.get(), buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    reply = Parse(text);
  }
  ssl.reset();
  close(fd);
  return reply;
}

}  // namespace velmora::testing
