#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Ed25519 signatures (OpenSSL 3, loaded at the first check) over a feed or an archive.
namespace UpdateSignature {

inline constexpr qsizetype kKeyBytes = 32;
inline constexpr qsizetype kSignatureBytes = 64;

// The raw 32-byte key from its base64 text; none when the text is not exactly that.
std::optional<QByteArray> publicKeyFromBase64(const QByteArray& text);
// A raw 64-byte signature from its base64 text (surrounding white space allowed).
std::optional<QByteArray> signatureFromBase64(const QByteArray& text);

bool verify(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey);
// Maps the file and verifies it in one call (OpenSSL 3.0 cannot stream Ed25519); blocking, so
// call it off the GUI thread.
bool verifyFile(const QString& path, const QByteArray& signature, const QByteArray& publicKey);

// Which libcrypto to load at the first check (a file name or path; empty: the system's); tests
// name a missing one. Without it every check fails.
void setCryptoLibrary(const QString& fileName);

}  // namespace UpdateSignature
