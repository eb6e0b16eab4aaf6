/*
 * Qt Test cases for the copy box: ShowModal copies FSourceFile to FDestFile on FCopyThread. It is
 * accepted when FCopied is set and rejected with FError otherwise. A reject during the copy
 * cancels it and leaves nothing behind. The box is placed over the centre of its owner and has a
 * fixed look.
 */
#include "progressForm.h"

#include "LinePanelUnit.h"
#include "TestFiles.h"
#include "TestPictures.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

class TestProgressForm : public QObject {
  Q_OBJECT
private slots:
  void copies_data();
  void copies();
  void loopEndedBeforeTheCopy();
  void standsOverItsOwner();
  void look();
};

void TestProgressForm::copies_data() {
  QTest::addColumn<QString>("source");    // relative to the folder; "" for none
  QTest::addColumn<QString>("dest");      // relative to the folder
  QTest::addColumn<QString>("existing");  // a file made at dest first ("" for none)
  QTest::addColumn<bool>("copied");
  QTest::addColumn<QString>("result");    // the file that holds the source's bytes afterwards
  QTest::newRow("small file") << "in.flv" << "video/out.flv" << "" << true << "video/out.flv";
  QTest::newRow("a large file") << "big.flv" << "video/big-out.flv" << "" << true << "video/big-out.flv";
  // When the destination is a folder, the copy goes inside it under the source's name.
  QTest::newRow("destination is a folder") << "in.flv" << "video" << "" << true << "video/in.flv";
  // An existing destination is not overwritten, and the copy fails.
  QTest::newRow("destination exists") << "in.flv" << "video/out.flv" << "old" << false << "";
  QTest::newRow("source missing") << "" << "video/out.flv" << "" << false << "";
  // A missing parent folder is not created.
  QTest::newRow("folder missing") << "in.flv" << "video/none/out.flv" << "" << false << "";
}

void TestProgressForm::copies() {
  QFETCH(QString, source);
  QFETCH(QString, dest);
  QFETCH(QString, existing);
  QFETCH(bool, copied);
  QFETCH(QString, result);
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("video");
  // 48 << 20 bytes is 48 MiB for the "big" row, and a few bytes otherwise.
  const QByteArray bytes = source.startsWith("big") ? QByteArray(48 << 20, 'v') : QByteArray("FLV\x01 video");
  // In the "source missing" row the path names a file that is never written.
  const QString src = dir.filePath(source.isEmpty() ? QStringLiteral("gone.flv") : source);
  if (!source.isEmpty())
    testing::writeAll(src, bytes);
  if (!existing.isEmpty())
    testing::writeAll(dir.filePath(dest), existing.toLatin1());
  QWidget owner;
  TprogressDlg box(&owner);
  box.FSourceFile = src;
  box.FDestFile = dir.filePath(dest);
  // The global points at the box only while its modal loop runs.
  progressDlg = &box;
  const int modal = box.ShowModal();
  progressDlg = nullptr;
  QCOMPARE(box.FCopied, copied);
  QCOMPARE(modal, copied ? int(QDialog::Accepted) : int(QDialog::Rejected));
  QCOMPARE(box.FError.isEmpty(), copied);
  if (copied)
    QCOMPARE(testing::readAll(dir.filePath(result)), bytes);
  else if (!existing.isEmpty())
    QCOMPARE(testing::readAll(dir.filePath(dest)), existing.toLatin1()); // left untouched
  else
    QVERIFY(!QFileInfo::exists(dir.filePath(dest)));
  // Nothing half-written stays beside the destination.
  const QStringList left = QDir(dir.filePath("video")).entryList(QDir::Files);
  // One file in video/ when the copy succeeded or the old file stayed, otherwise none. A
  // destination folder counts its new file, and the missing "none" folder leaves nothing.
  QCOMPARE(left.size(), copied || !existing.isEmpty() ? 1 : 0);
}

// The box's loop ends while the copy runs (the program is ending): the copy
// is cancelled, nothing of it stays, and the caller can tell.
void TestProgressForm::loopEndedBeforeTheCopy() {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("video");
  const QString src = dir.filePath("big.flv");
  {
    QFile big(src);
    // Resized to 1 << 30 bytes (1 GiB), so the copy takes long enough for the reject to arrive
    // first.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(1) << 30));
  }
  TprogressDlg box(nullptr);
  box.FSourceFile = src;
  box.FDestFile = dir.filePath("video/out.flv");
  // A zero timer fires once the modal loop starts handling events.
  QTimer::singleShot(0, &box, &QDialog::reject);
  box.ShowModal();
  QVERIFY(box.FCancelled);
  QVERIFY(!box.FCopied);
  QVERIFY(box.FCopyThread->isFinished());
  // Hidden files are listed too, so a hidden partial file would also fail this check.
  QCOMPARE(QDir(dir.filePath("video")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestProgressForm::standsOverItsOwner() {
  QTemporaryDir dir;
  testing::writeAll(dir.filePath("in.flv"), "x");
  QWidget owner;
  owner.setGeometry(300, 200, 560, 623);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  TprogressDlg box(&owner);
  box.FSourceFile = dir.filePath("in.flv");
  box.FDestFile = dir.filePath("out.flv");
  QRect shown;
  // Queued, so the lambda runs from the box's own event loop after the thread starts, when the box
  // is on screen.
  connect(box.FCopyThread, &QThread::started, &box, [&] { shown = box.geometry(); }, Qt::QueuedConnection);
  box.ShowModal();
  QVERIFY(box.FCopied);
  // The owner's centre is (579, 511) for QRect(300, 200, 560, 623); the box's centre must be
  // within 2 pixels of it.
  QVERIFY2(qAbs(shown.center().x() - owner.geometry().center().x()) <= 2 &&
               qAbs(shown.center().y() - owner.geometry().center().y()) <= 2,
           qPrintable(QStringLiteral("%1,%2").arg(shown.center().x()).arg(shown.center().y())));
}

void TestProgressForm::look() {
  TprogressDlg box(nullptr);
  QCOMPARE(box.size(), QSize(120, 94));
  QCOMPARE(box.Label1->text(), QStringLiteral("copying file..."));
  QCOMPARE(box.Label1->height(), 30);
  // A fixed spinner frame gives the same picture on every run.
  box.FAnimator->SetFrame(7);
  box.LinePanel1->resize(box.size());
  const QImage shot = box.grab().toImage();
  testing::saveRendering(shot, QStringLiteral("copy-box"));
  // The corner pixel is the frame's colour.
  QCOMPARE(shot.pixelColor(0, 0), QColor(0x46, 0x46, 0x46));
  // The spinner's dark dot lies in the free area above the label.
  const QRect dark = testing::inkBox(shot, QRect(1, 1, 118, 60), qRgb(0xFF, 0xFF, 0xFF));
  QVERIFY(!dark.isEmpty());
  QVERIFY(dark.width() <= 32 && dark.height() <= 32);
}

QTEST_MAIN(TestProgressForm)
#include "tst_progressForm.moc"
