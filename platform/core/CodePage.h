#pragma once
// The single-byte "ANSI" code page of the programs: Windows-1252.
// Every 8-bit text the programs store (XML bytes, storage-name input, log
// file) goes through here; file paths stay UTF-8 and never do.

#include <QByteArray>
#include <QChar>
#include <QString>

namespace platform {

// Characters the code page cannot represent become '?'.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);
QString fromAnsi(const char *bytes, qsizetype size);

// One character: its byte, or false when the code page has none for it.
bool toAnsiByte(char32_t c, char *byte);
QChar fromAnsiByte(char byte);

} // namespace platform
