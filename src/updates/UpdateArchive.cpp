/*
 * Unpacks the single binary of an update archive into a new file and reports failure as text, with
 * an empty string for success. The entry's name, type and size are checked before the target is
 * created, then copyEntry streams the data and compares it with the header's size. The target
 * stays only if nothing follows the entry and the mode change, sync and close succeed. libarchive
 * is reached through a table of function pointers filled at run time.
 */
#include "updates/UpdateArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <memory>

#include "platform/LazyLibrary.h"

namespace UpdateArchive {
namespace {

// Only an update unpacks anything; libarchive and what it pulls in (libxml2, nettle, the
// compressors) stay off the start-up path until then.
struct ArchiveApi {
  static constexpr const char* kLibrary = "libarchive.so.13";
// The list is expanded twice, once to declare the members and once to resolve them, so a further
// libarchive function has to be added only here.
#define PICTAVO_ARCHIVE_FUNCTIONS(X)  \
  X(archive_read_new)                 \
  X(archive_read_free)                \
  X(archive_read_support_filter_gzip) \
  X(archive_read_support_format_tar)  \
  X(archive_read_open_filename)       \
  X(archive_read_next_header)         \
  X(archive_read_data_block)          \
  X(archive_error_string)             \
  X(archive_entry_pathname)           \
  X(archive_entry_filetype)           \
  X(archive_entry_hardlink)           \
  X(archive_entry_symlink)            \
  X(archive_entry_size_is_set)        \
  X(archive_entry_size)
  PICTAVO_ARCHIVE_FUNCTIONS(PICTAVO_LAZY_MEMBER)

  bool resolve(void* library) { return true PICTAVO_ARCHIVE_FUNCTIONS(PICTAVO_LAZY_RESOLVE); }
};

using ArchiveLibrary = platform::LazyLibrary<ArchiveApi>;

QString archiveError(const ArchiveApi& api, archive* a) {
  // libarchive can return null when it has no message.
  const char* text = api.archive_error_string(a);
  return QStringLiteral("The update archive cannot be read: ") +
         (text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error"));
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked: 4096 of 10000 leaves 5904 for the next round. An
    // interrupted call is repeated, and a result of 0 counts as failure so the loop cannot spin.
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// Writes the current entry's data into fd; returns why it failed, or an empty string.
QString copyEntry(const ArchiveApi& api, archive* a, int fd, qint64 size,
                  const std::function<void(double)>& progress, const std::atomic<bool>& cancel) {
  // Both the byte count so far and the offset at which the next block must start.
  qint64 written = 0;
  for (;;) {
    // Looked at once per block, and also before the end of the data is accepted.
    if (cancel.load()) return QStringLiteral("The update was cancelled");
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    const int r = api.archive_read_data_block(a, &block, &length, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings count as failures too, since only ARCHIVE_OK passes.
    if (r != ARCHIVE_OK) return archiveError(api, a);
    // Sparse entries come with holes: the binary is written as one dense run, so a block must
    // start where the last one ended.
    if (offset != written || written + qint64(length) > size)
      return QStringLiteral("The update archive's binary is not what its header says");
    if (!writeAll(fd, static_cast<const char*>(block), length))
      return QStringLiteral("The update could not be written: ") + qt_error_string(errno);
    written += qint64(length);
    if (size > 0) progress(double(written) / double(size));
  }
  // Excess data is caught in the loop; this catches the opposite, such as 900 bytes under a header
  // that says 1000.
  if (written != size)
    return QStringLiteral("The update archive's binary is shorter than its header says");
  return {};
}

}  // namespace

// The target must not exist yet and its directory must. Progress and cancel are used only while
// the data is copied.
QString extractBinary(const QString& archivePath, const QString& target,
                      const std::function<void(double)>& progress, const std::atomic<bool>& cancel,
                      qint64 maxBytes) {
  const ArchiveApi* api = ArchiveLibrary::api();
  if (!api) return QStringLiteral("Cannot unpack the update: libarchive is not installed");
  // The resolved free function is the deleter, so each return below releases the reader.
  std::unique_ptr<archive, decltype(&::archive_read_free)> a(api->archive_read_new(),
                                                             api->archive_read_free);
  if (!a) return QStringLiteral("The update archive cannot be read");
  // Only gzip and tar are enabled, so other compressions or formats fail as unreadable.
  api->archive_read_support_filter_gzip(a.get());
  api->archive_read_support_format_tar(a.get());
  if (api->archive_read_open_filename(a.get(), QFile::encodeName(archivePath).constData(),
                                      64 * 1024) != ARCHIVE_OK)
    return archiveError(*api, a.get());

  archive_entry* entry = nullptr;
  int r = api->archive_read_next_header(a.get(), &entry);
  if (r == ARCHIVE_EOF) return QStringLiteral("The update archive is empty");
  if (r != ARCHIVE_OK) return archiveError(*api, a.get());
  // The name is only compared, exactly; the output path comes from target, not from the archive.
  const char* name = api->archive_entry_pathname(entry);
  if (!name || qstrcmp(name, kBinaryName) != 0)
    return QStringLiteral("The update archive holds \"%1\", not \"pictavo\"")
        .arg(QString::fromUtf8(name ? name : ""));
  // A tar hard link can be reported as a regular file, so the links are tested separately.
  if (api->archive_entry_filetype(entry) != AE_IFREG || api->archive_entry_hardlink(entry) ||
      api->archive_entry_symlink(entry))
    return QStringLiteral("The update archive's \"pictavo\" is not a regular file");
  if (!api->archive_entry_size_is_set(entry) || api->archive_entry_size(entry) <= 0)
    return QStringLiteral("The update archive's \"pictavo\" has no size");
  const qint64 size = api->archive_entry_size(entry);
  // A size equal to maxBytes still passes, and a larger one is refused before anything is written.
  if (size > maxBytes) return QStringLiteral("The update archive's binary is too large");

  const QByteArray path = QFile::encodeName(target);
  // O_EXCL makes an existing file or symlink an error instead of overwriting it. The mode stays
  // owner-only until the content has been checked.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return QStringLiteral("The update could not be written: ") + qt_error_string(errno);
  QString error = copyEntry(*api, a.get(), fd, size, progress, cancel);
  if (error.isEmpty()) {
    // The next header must be the end of the archive; a second entry or a damaged remainder fails
    // the update.
    r = api->archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_OK)
      error = QStringLiteral("The update archive holds more than one file");
    else if (r != ARCHIVE_EOF)
      error = archiveError(*api, a.get());
  }
  // The sync comes after the mode change, so it covers both the data and the mode.
  if (error.isEmpty() && (::fchmod(fd, 0755) != 0 || ::fsync(fd) != 0))
    error = QStringLiteral("The update could not be written: ") + qt_error_string(errno);
  // Closing happens even after a failure, and an earlier error is kept as the one reported.
  if (::close(fd) != 0 && error.isEmpty())
    error = QStringLiteral("The update could not be written: ") + qt_error_string(errno);
  // Removes only a file this call created, because a failed open has already returned.
  if (!error.isEmpty()) ::unlink(path.constData());
  return error;
}

void setArchiveLibrary(const QString& fileName) { ArchiveLibrary::setFileName(fileName); }

}  // namespace UpdateArchive
