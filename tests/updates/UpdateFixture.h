/*
 * Builds the signed inputs the update tests feed to the code under test, all in memory or in
 * short-lived temporary files. A SigningKey signs whatever bytes it is given, tarGz packs entries
 * into an archive, and itemXml and feedXml turn update items into feed text. A feed is assembled
 * from the inside out: sign the archive, put that signature into an item, wrap the items, then
 * sign the finished feed bytes. Changing a single byte after signing makes the signature stale.
 */
#pragma once

// Signing keys made at run time, release archives written with libarchive, and feeds, for the
// update layer's tests.
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "updates/IUserDriver.h"
#include "updates/UpdateFeed.h"

namespace fixture {

// An Ed25519 key pair, made fresh for each test run.
class SigningKey {
 public:
  // Each construction generates a new pair, so a second SigningKey serves as a foreign signer. The
  // key generation call needs OpenSSL 3.
  SigningKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {}

  // The length goes in as the buffer's size and comes back as the bytes written, 32 for Ed25519.
  QByteArray publicRaw() const {
    unsigned char raw[32];
    size_t length = sizeof raw;
    EVP_PKEY_get_raw_public_key(m_key.get(), raw, &length);
    return QByteArray(reinterpret_cast<const char*>(raw), qsizetype(length));
  }
  QByteArray publicBase64() const { return publicRaw().toBase64(); }

  QByteArray sign(const QByteArray& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[64];
    size_t length = sizeof signature;
    // The digest stays null because Ed25519 does its own hashing, so the whole message must go
    // through one EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
    EVP_DigestSign(ctx.get(), signature, &length,
                   reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    return QByteArray(reinterpret_cast<const char*>(signature), qsizetype(length));
  }

  // The private key as a PEM file, readable by its owner only (what the release script takes).
  bool writePrivatePem(const QString& path) const {
    FILE* f = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!f) return false;
    // A null cipher writes the key unencrypted, so no passphrase is asked for.
    const bool ok = PEM_write_PrivateKey(f, m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    return ok && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

struct Entry {
  enum Kind { File, Symlink, Hardlink, Folder };
  // The defaults let {"pictavo", bytes} mean a regular file, while a link passes {} for data to
  // reach its target.
  Entry(QByteArray name, QByteArray data = {}, QByteArray target = {}, Kind kind = File)
      : name(std::move(name)), data(std::move(data)), target(std::move(target)), kind(kind) {}
  QByteArray name;
  QByteArray data;    // a file's content
  QByteArray target;  // a link's target
  Kind kind;
};

// A .tar.gz of the entries, as bytes.
inline QByteArray tarGz(const QList<Entry>& entries) {
  QTemporaryDir dir;
  const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("a.tar.gz")));
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_filename(a, path.constData());
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.constData());
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size belongs to the header, so it must be set before archive_write_header, and must
        // equal what is written after it.
        archive_entry_set_size(entry, e.data.size());
        break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.target.constData());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.target.constData());
        break;
      case Entry::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
    }
    archive_entry_set_perm(entry, 0755);
    archive_write_header(a, entry);
    // Links and folders carry no content, so their data is ignored.
    if (e.kind == Entry::File) archive_write_data(a, e.data.constData(), size_t(e.data.size()));
    archive_entry_free(entry);
  }
  // Closing flushes the tar end and the gzip trailer, so it must come before the file is read
  // back.
  archive_write_close(a);
  archive_write_free(a);
  QFile f(QFile::decodeName(path));
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// A stand-in binary: a shell script that answers "--build-number" with build.
inline QByteArray binaryOfBuild(qint64 build) {
  return "#!/bin/sh\n[ \"$1\" = --build-number ] && echo " + QByteArray::number(build) +
         "\nexit 0\n";
}

// Text fields are escaped, so a URL with & stays well-formed. The pv prefix is declared by
// feedXml, so an item does not parse with namespaces alone.
inline QByteArray itemXml(const UpdateItem& item) {
  auto esc = [](const QString& s) { return s.toHtmlEscaped().toUtf8(); };
  return "  <item>\n"
         "    <pv:displayVersion>" +
         esc(item.displayVersion) +
         "</pv:displayVersion>\n"
         "    <pv:build>" +
         QByteArray::number(item.build) +
         "</pv:build>\n"
         "    <pv:minimumBuild>" +
         QByteArray::number(item.minimumBuild) +
         "</pv:minimumBuild>\n"
         "    <pv:notesURL>" +
         esc(item.notesURL.toString()) +
         "</pv:notesURL>\n"
         "    <pv:platform>" +
         esc(item.platform) +
         "</pv:platform>\n"
         "    <pv:archive url=\"" +
         esc(item.archiveURL.toString()) + "\" length=\"" + QByteArray::number(item.archiveLength) +
         "\" signature=\"" + item.archiveSignature.toBase64() +
         "\"/>\n"
         "  </item>\n";
}

// The items go in unescaped, which lets a test pass hand-written ones, even broken ones.
inline QByteArray feedXml(const QByteArray& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<feed xmlns:pv=\"https://pictavo.app/xmlns/update\">\n" +
         items + "</feed>\n";
}

}  // namespace fixture
