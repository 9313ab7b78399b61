#pragma once

class QSqlDatabase;

namespace localbackend {

// What Qt's driver does not expose of an SQLite connection.
namespace sqlite {

// Closing this connection, even as the file's last, neither checkpoints its log nor removes the
// log and its shared index: the files stay as they are. False when the setting could not be
// made (not an open SQLite connection).
bool keepFilesAtClose(const QSqlDatabase& db);
// After each commit of this connection, *frames is set to the number of frames its log holds.
// It replaces SQLite's automatic checkpoints on this connection. False when it could not be set.
bool countLogFrames(const QSqlDatabase& db, int* frames);

}  // namespace sqlite
}  // namespace localbackend
