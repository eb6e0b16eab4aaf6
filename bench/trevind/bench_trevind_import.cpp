// Memory held after importing and exporting a large list file: builds a list
// file of about 35 MB, imports it through the list-file reader into a work
// list, exports the list again through a list-file writer that stays alive
// (as the program's one writer does), and prints the resident memory before,
// after the import, after the export and after the list is cleared, each
// also after the free blocks went back to the system as the program's
// commands do, beside the size of the rows themselves.
//
//   bench_trevind_import [megabytes]

#include "_consts.h"
#include "itemList.h"
#include "saveManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <malloc.h>
#include <cstdlib>

namespace {

// Resident memory of this process in MiB, from the kernel's own account.
double residentMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
  return -1;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 35;
  QTemporaryDir dir;
  if (!dir.isValid())
    return 1;
  const QString path = dir.filePath(QStringLiteral("big.tfl"));
  {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
      return 1;
    QByteArray text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<list>\r\n";
    const qint64 target = qint64(megabytes) * 1024 * 1024;
    for (int i = 0; text.size() < target; ++i)
      text += "  <item>\r\n    <filename>/home/user/videos/holidays/2024/summer at the sea, part " +
              QByteArray::number(i) + ".avi</filename>\r\n    <format>" + QByteArray::number(i % 5) +
              "</format>\r\n    <path>/home/user/converted/</path>\r\n  </item>\r\n";
    text += "</list>\r\n";
    if (out.write(text) != text.size() || !out.flush()) {
      std::fprintf(stderr, "could not write %s\n", qPrintable(path));
      return 1;
    }
  }

  TItemList list;
  const double before = residentMiB();
  QElapsedTimer timer;
  timer.start();
  qint64 ms = 0;
  {
    TSaveManager reader(&list);
    QString error;
    if (!reader.LoadFromFile(path, &error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    ms = timer.elapsed();
    std::printf("list file:             %d MB, %d rows, imported in %lld ms\n", megabytes, list.Count(), ms);
    std::printf("resident before:       %.1f MiB\n", before);
    std::printf("after the import:      %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
    malloc_trim(0);
    std::printf("  free blocks returned (as Import does): %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
  }
  malloc_trim(0);
  std::printf("reader freed:          %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
  qint64 rowBytes = 0;
  for (int i = 0; i < list.Count(); ++i) {
    const TItemData &d = list.Node(i)->ItemData;
    rowBytes += sizeof(TItemNodeData) + (d.FileName.size() + d.Path.size()) * 2;
  }
  std::printf("the rows' own data:    %.1f MiB\n", rowBytes / 1048576.0);

  TSaveManager writer(&list);
  {
    QString error;
    timer.restart();
    if (!writer.SaveToFile(dir.filePath(QStringLiteral("out.tfl")), &error)) {
      std::fprintf(stderr, "%s\n", qPrintable(error));
      return 1;
    }
    std::printf("exported in %lld ms\n", timer.elapsed());
  }
  std::printf("after the export:      %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
  malloc_trim(0);
  std::printf("  free blocks returned (as Export does): %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);

  list.Clear();
  std::printf("list cleared:          %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
  malloc_trim(0);
  std::printf("  free blocks returned (as Clear does): %.1f MiB (+%.1f)\n", residentMiB(), residentMiB() - before);
  return 0;
}
