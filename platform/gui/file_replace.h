// Replacing a file's bytes so that a reader sees the old file or the new
// one, never a torn one: the bytes go to a unique temporary name in the same
// folder, the write and the close are checked, and only then is the
// temporary renamed over the target. A full disk, a file-size limit or a
// process that dies half-way leaves the earlier file whole.
#pragma once

#include <QByteArray>
#include <QString>

namespace mml::platform {

// Writes bytes to path as described; the new file gets `mode` (permission
// bits) or, when mode is negative, those of the file it replaces (0644 for a
// new one, before the umask). False on any failure, with the temporary
// removed and path untouched.
bool replace_file_bytes(const QString& path, const QByteArray& bytes, int mode = -1);

}  // namespace mml::platform
