#pragma once
// The request log "velmora.log": lines are gathered in a buffer and appended
// in order when flushed. A flush that cannot write every line cuts the file
// back to the end of the last whole line and drops the rest of the buffer,
// counted as lost, so no line is ever cut, nor written later out of order.

#include <QByteArray>
#include <QList>
#include <QString>

class TLogFile {
public:
  TLogFile() = default;
  ~TLogFile();
  TLogFile(const TLogFile &) = delete;
  TLogFile &operator=(const TLogFile &) = delete;

  // Opens for appending, creating the file when missing.
  bool Open(const QString &FileName, QString *Error = nullptr);
  bool IsOpen() const { return FFile >= 0; }
  // Flushes what is buffered and closes; false when lines were lost.
  bool Close(int *Lost = nullptr, QString *Error = nullptr);

  // One line; its line break is added here.
  void Append(const QByteArray &Line);
  qsizetype Pending() const { return FBuffer.size(); }
  // Writes the buffered lines in order. False when some could not be
  // written: *Lost says how many (they are gone), *Error why.
  bool Flush(int *Lost = nullptr, QString *Error = nullptr);

private:
  int FFile = -1;
  QByteArray FBuffer;
  // Where each buffered line ends in FBuffer.
  QList<qsizetype> FLineEnds;
};
