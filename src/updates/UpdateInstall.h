#pragma once

#include <QString>
#include <optional>

// Replacing the installed binary: only one that is the user's own, in a folder they can write,
// by a rename on the same file system, so a crash leaves the old binary or the new one.
namespace UpdateInstall {

// Why the binary at path cannot be replaced by this user (a package's binary, another user's,
// a read-only folder), as the line start() reports; none when it can.
std::optional<QString> problem(const QString& executablePath);
// Where the unpacked binary is staged: beside the installed one, hidden.
QString stagedPathFor(const QString& executablePath);
// Renames staged over target and syncs the folder; why it failed, or none.
std::optional<QString> replace(const QString& staged, const QString& target);

}  // namespace UpdateInstall
