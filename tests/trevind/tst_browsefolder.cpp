/*
 * Tests BrowseForFolder by letting it show its modal folder dialog and acting on that dialog from
 * a polling timer, since the call does not return until the dialog closes. The choose rows check
 * the title that was passed in, the start folder the dialog opens on and that is kept in
 * gBrowseInitialFolder, and the folder returned when the dialog is accepted. cancelReturnsEmpty
 * checks that rejecting the dialog gives an empty string.
 */
#include "BrowseFolder.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Acts on the folder dialog once it is shown.
void whenShown(const std::function<void(QFileDialog *)> &act) {
  // Polls every 20 ms, because the dialog appears only inside BrowseForFolder's modal loop, which
  // still runs timers; the timer deletes itself once it has acted.
  auto *timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
    }
  });
  timer->start();
}

} // namespace

class TestBrowseFolder : public QObject {
  Q_OBJECT
private slots:
  void choose_data();
  void choose();
  void cancelReturnsEmpty();
};

void TestBrowseFolder::choose_data() {
  QTest::addColumn<QString>("start");  // relative to the temporary folder; "-" for none
  QTest::addColumn<QString>("choice"); // ditto; "/" for the root
  QTest::newRow("start folder, chosen as it is") << "a" << "a";
  QTest::newRow("no start folder") << "-" << "b";
  QTest::newRow("root keeps its slash") << "a" << "/";
}

void TestBrowseFolder::choose() {
  QFETCH(QString, start);
  QFETCH(QString, choice);
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QDir(dir.path()).mkpath("a");
  QDir(dir.path()).mkpath("b");
  const QString startPath = start == "-" ? QString() : dir.filePath(start);
  const QString choicePath = choice == "/" ? QStringLiteral("/") : dir.filePath(choice);

  QWidget owner;
  QString title, opened;
  whenShown([&](QFileDialog *dialog) {
    title = dialog->windowTitle();
    opened = dialog->directory().absolutePath();
    // With nothing typed or selected, the dialog's folder is the choice.
    dialog->setDirectory(choicePath);
    static_cast<QDialog *>(dialog)->accept();
  });
  const QString result = BrowseForFolder(&owner, "Save Directory", startPath);
  QCOMPARE(title, QString("Save Directory"));
  QCOMPARE(gBrowseInitialFolder, startPath);
  // With no start folder given, which folder the dialog opens on is not checked.
  if (!startPath.isEmpty())
    QCOMPARE(opened, startPath);
  QCOMPARE(result, choicePath);
}

void TestBrowseFolder::cancelReturnsEmpty() {
  QTemporaryDir dir;
  whenShown([](QFileDialog *dialog) { dialog->reject(); });
  QCOMPARE(BrowseForFolder(nullptr, "Save Directory", dir.path()), QString());
}

QTEST_MAIN(TestBrowseFolder)
#include "tst_browsefolder.moc"
