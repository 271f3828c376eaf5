// A file system path as Qt shows and opens it: its bytes decoded as the file
// system's names are, so that a name that is not UTF-8 still round-trips.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <filesystem>

namespace tovrik {

inline QString FromPath(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

}  // namespace tovrik
