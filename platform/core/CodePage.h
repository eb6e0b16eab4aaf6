#pragma once
// The single-byte "ANSI" code page of the programs: Windows-1252.
// Every 8-bit text the programs store (XML bytes, storage-name input, log
// file) goes through here; file paths stay UTF-8 and never do.

#include <QByteArray>
#include <QString>

namespace platform {

// Characters the code page cannot represent become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
QString fromAnsi(const char *bytes, qsizetype size);

} // namespace platform
