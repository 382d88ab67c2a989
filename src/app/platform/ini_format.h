#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVariantMap>

namespace tallowin::ini {

// The preference file's text format: what QSettings reads and writes in INI format, so files
// written by either read the same through both. We do our own I/O to write without QSettings'
// lock file and fsync, and to read without its process-wide cache, which decides whether to
// re-read a file from its size and a millisecond timestamp and so can miss a fast rewrite.

// The whole file for these keys: "[General]" first, then one section per key prefix ("a/b").
QByteArray render(const QVariantMap &values);

// Every key the text holds, with values as QSettings gives them (QString, a QStringList for a
// comma-separated list, and the "@..." forms). Lines that are not "key=value" are skipped; a
// truncated or hand-edited file gives whatever lines it still has.
QVariantMap parse(QByteArrayView text);

} // namespace tallowin::ini
