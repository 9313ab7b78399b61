// Verifying the Ed25519 signature of a 100 MB update archive, beside `openssl dgst -sha512` of
// the same file (which includes its process start) and a bare SHA-512 (OpenSSL) of the mapped
// bytes: Ed25519 hashes the message with SHA-512, so the hash is the floor of any verification.
#include <openssl/evp.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <memory>

#include "GenerationBenchSupport.h"
#include "updates/UpdateSignature.h"

// Signs a random file with a throwaway key, then times three readers of that same file: the
// updater's verification, the openssl command and an in-process hash.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QByteArray bytes(100 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator rng(1);
  // The count is in 32-bit words, not bytes: 104857600 / 4 = 26214400, which fills the buffer
  // exactly. The fixed seed gives the same content on every run.
  rng.fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("pictavo-2.tar.gz"));
  QFile out(file);
  out.open(QIODevice::WriteOnly);
  out.write(bytes);
  out.close();

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
  unsigned char raw[32];
  size_t rawLength = sizeof raw;
  EVP_PKEY_get_raw_public_key(key.get(), raw, &rawLength);
  const QByteArray publicKey(reinterpret_cast<const char*>(raw), qsizetype(rawLength));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  unsigned char signature[64];
  size_t signatureLength = sizeof signature;
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL rejects a
  // named digest here. It also signs only in one shot, so the whole message has to be in memory.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(ctx.get(), signature, &signatureLength,
                 reinterpret_cast<const unsigned char*>(bytes.constData()), size_t(bytes.size()));
  const QByteArray sig(reinterpret_cast<const char*>(signature), qsizetype(signatureLength));
  // Drops the 100 MB buffer before timing; from here on the file is the only source.
  bytes = QByteArray();

  bool allValid = true;
  // verifyFile stands left of && so that it still runs after an earlier failure, while a single
  // failure keeps allValid false.
  const double ours = medianMs(
      9, [&] { allValid = UpdateSignature::verifyFile(file, sig, publicKey) && allValid; });
  const double reference = medianCommandMs(
      9, QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha512"), file});
  QByteArray digest;
  const double bare = medianMs(9, [&] {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    const uchar* mapped = f.map(0, f.size());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    EVP_Digest(mapped, size_t(f.size()), md, &mdLength, EVP_sha512(), nullptr);
    // Copied out because md and the mapping end with this call.
    digest = QByteArray(reinterpret_cast<const char*>(md), int(mdLength));
  });
  report("Ed25519 verify of 100 MB vs openssl dgst", ours, reference, 1.5);
  std::printf("%-44s %8.1f ms\n", "bare SHA-512 of the mapped file", bare);
  return allValid && !digest.isEmpty() ? 0 : 1;
}
