/*
 * Checks Ed25519 signatures through a libcrypto that is looked up at run time rather than linked.
 * Keys and signatures arrive as base64 and are decoded to an exact byte count; verify() and
 * verifyFile() then both end in verifyBytes(), one with bytes in memory and the other with a
 * mapped file. Any failure on the way, from a missing library to an unreadable file, gives the
 * same answer as a wrong signature: false.
 */
#include "updates/UpdateSignature.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <memory>

#include "platform/LazyLibrary.h"
#include "platform/Log.h"

namespace UpdateSignature {
namespace {

// Only update checks verify signatures; libcrypto stays off the start-up path until then.
struct CryptoApi {
  static constexpr const char* kLibrary = "libcrypto.so.3";
// The one list of functions used from the library. It is expanded for the members and again in
// resolve(), so a call through the api needs its function listed here.
#define PICTAVO_CRYPTO_FUNCTIONS(X) \
  X(ERR_clear_error)                \
  X(OPENSSL_thread_stop)            \
  X(EVP_PKEY_new_raw_public_key)    \
  X(EVP_PKEY_free)                  \
  X(EVP_MD_CTX_new)                 \
  X(EVP_MD_CTX_free)                \
  X(EVP_DigestVerifyInit)           \
  X(EVP_DigestVerify)
  PICTAVO_CRYPTO_FUNCTIONS(PICTAVO_LAZY_MEMBER)

  bool resolve(void* library) { return true PICTAVO_CRYPTO_FUNCTIONS(PICTAVO_LAZY_RESOLVE); }
};

using CryptoLibrary = platform::LazyLibrary<CryptoApi>;

std::optional<QByteArray> strictBase64(const QByteArray& text, qsizetype bytes) {
  // Strict decoding rejects stray characters, and the size check then rejects well-formed text of
  // another length: a 32-byte key is 44 characters with padding, a 64-byte signature 88.
  const auto decoded = QByteArray::fromBase64Encoding(
      text.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.size() != bytes) return std::nullopt;
  return decoded.decoded;
}

bool verifyBytes(const unsigned char* data, size_t size, const QByteArray& signature,
                 const QByteArray& publicKey) {
  // Checked before the library is asked for, so input of the wrong size never causes a load.
  if (signature.size() != kSignatureBytes || publicKey.size() != kKeyBytes) return false;
  // Without the library nothing can be shown to be signed: the check fails, and says why.
  const CryptoApi* api = CryptoLibrary::api();
  if (!api) {
    pictavo::logLine(
        QStringLiteral("❌ Cannot check update signatures: libcrypto could not be loaded"));
    return false;
  }
  // A failed check leaves OpenSSL's per-thread error state behind; a pool thread that ends after
  // OpenSSL's own exit clean-up would leak it, so a worker hands its state back at once.
  const auto releaseThreadState = qScopeGuard([api] {
    api->ERR_clear_error();
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) api->OPENSSL_thread_stop();
  });
  // Key and context are declared after the guard, so they are freed before it hands back the
  // thread's OpenSSL state.
  std::unique_ptr<EVP_PKEY, decltype(&::EVP_PKEY_free)> key(
      api->EVP_PKEY_new_raw_public_key(
          EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
          size_t(publicKey.size())),
      api->EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&::EVP_MD_CTX_free)> ctx(api->EVP_MD_CTX_new(),
                                                                api->EVP_MD_CTX_free);
  // Ed25519 hashes internally, so the digest argument has to be null; naming one makes the
  // initialisation fail.
  if (!ctx || api->EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // Gives an empty message a valid address to point at, since data may be null when size is 0.
  static const unsigned char empty = 0;
  // Only 1 means a valid signature. Errors can be negative, which would count as true if the
  // result were used as a bool.
  return api->EVP_DigestVerify(ctx.get(),
                               reinterpret_cast<const unsigned char*>(signature.constData()),
                               size_t(signature.size()), size ? data : &empty, size) == 1;
}

}  // namespace

std::optional<QByteArray> publicKeyFromBase64(const QByteArray& text) {
  return strictBase64(text, kKeyBytes);
}

std::optional<QByteArray> signatureFromBase64(const QByteArray& text) {
  return strictBase64(text, kSignatureBytes);
}

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
  return verifyBytes(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
                     signature, publicKey);
}

bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 size = file.size();
  // An empty file cannot be mapped, so it is verified as an empty message instead.
  if (size == 0) return verifyBytes(nullptr, 0, signature, publicKey);
  uchar* mapped = file.map(0, size);
  if (!mapped) return false;
  const bool ok = verifyBytes(mapped, size_t(size), signature, publicKey);
  file.unmap(mapped);
  return ok;
}

void setCryptoLibrary(const QString& fileName) { CryptoLibrary::setFileName(fileName); }

}  // namespace UpdateSignature
