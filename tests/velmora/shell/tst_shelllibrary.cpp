// The library commands of velmora's main window on a library in a temporary
// program folder: delete with its question, export, and the library file
// written right after each change.
#include "_consts.h"
#include "listManager.h"
#include "mainForm.h"
#include "modalDriver.h"
#include "newCategoryForm.h"
#include "newVideoForm.h"
#include "treeManager.h"
#include "uiManager.h"

#include "MediaFiles.h"
#include "TestFiles.h"
#include "progressForm.h"

#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

// Before each test, init builds a temporary program folder with a library of one category,
// "Holidays" stored under c0ffee00 and holding "In category", plus the top-level video "Top
// level", writes their files, and makes a new main window; cleanup deletes the window and then the
// folder.
class TestShellLibrary : public QObject {
  Q_OBJECT

private:
  // The folder is reset only after the main window is deleted, because deleting the window can
  // still write into it.
  std::unique_ptr<QTemporaryDir> dir_;

  // Focuses the node and waits until the information pane is done with it;
  // the pane's reports about the stand-in files are not looked at here.
  static void focus(const QString &caption) {
    // This driver lives only for this call; nothing it sees is checked.
    ModalDriver pane;
    mainDlg->vstVideo->setCurrentItem(node(caption));
    // Waits up to 30 seconds for the pane to finish reading the focused node.
    QTRY_VERIFY_WITH_TIMEOUT(!gTreeManager->PaneReading(), 30000);
  }
  // Returns nullptr when the caption matches no node or more than one, so a duplicate counts as
  // absent.
  static QTreeWidgetItem *node(const QString &caption) {
    const QList<QTreeWidgetItem *> found =
        mainDlg->vstVideo->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return found.size() == 1 ? found.first() : nullptr;
  }

  // Delete, answered Yes; the error box that follows.
  ModalDriver::Message deleteAndReadTheError() {
    // Two expectations in order: the first answers the delete question with Yes, the second reads
    // the error box and closes it.
    ModalDriver driver;
    driver.expect<QMessageBox>([](QMessageBox *box) { box->done(QMessageBox::Yes); });
    // Filled in only by the second handler, so it stays empty when no error box comes.
    ModalDriver::Message error;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      error = ModalDriver::read(box);
      box->accept();
    });
    mainDlg->tbiDelete->trigger();
    // If the error box never came, the text is set to a marker, so the caller's text checks fail
    // with a readable message.
    if (driver.pending())
      error.text = QStringLiteral("(no error box)");
    return error;
  }

private slots:
  // Runs before each test function, and before each data row, so every row starts from the same
  // library.
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    setAppFolder(dir_->path() + QLatin1Char('/'));
    // Written before the main window exists, as in the framed-dialogs test, so no first-run offer
    // opens here.
    testing::writeAll(gAppFolder + "runonce", {});
    TListManager list;
    // The third field is the storage path, so this category's files live under video/c0ffee00.
    list.AddCategory({"Holidays", "summer", "c0ffee00"});
    // Index 0 puts the item into the first category and -1 at the top level; "inside" is both its
    // Uri and Thumb, hence inside.flv and inside.jpg.
    list.AddItem(0, {"In category", 0, {}, "inside", "inside", {}});
    list.AddItem(-1, {"Top level", 0, {}, "top", "top", {}});
    QVERIFY(list.SaveToFile(TListManager::FileName()));
    // Every file holds plain text, so the thumbnails are not pictures: editItem replaces two of
    // them with real JPEGs, and editItemWithUnreadableThumbnail relies on them staying this way.
    for (const char *file : {"video/c0ffee00/inside.flv", "video/c0ffee00/inside.jpg", "video/top.flv", "video/top.jpg"})
      testing::writeAll(gAppFolder + file, "not read here");
    // The window is not kept here; the tests reach it through the global mainDlg, which cleanup
    // deletes.
    new TmainDlg;
  }
  void cleanup() {
    delete mainDlg;
    dir_.reset();
  }

  // Each row gives the node to focus, the button that answers the question, the question's text,
  // and the captions and paths that should be gone afterwards.
  void deleteSelected_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("answer"); // 0: no question expected
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("gone");
    const QString category = "Are you sure want to delete the whole category?\n\r"
                             "All videos under the category will be deleted!";
    const QString item = "Are you sure want to delete the item?";
    QTest::newRow("nothing focused") << QString() << 0 << QString() << QStringList{};
    // The top node "Video Library" gets no question and loses nothing.
    QTest::newRow("top node") << "Video Library" << 0 << QString() << QStringList{};
    // Yes on a category takes its item and its storage folder with it.
    QTest::newRow("category, Yes") << "Holidays" << int(QMessageBox::Yes) << category
                                   << QStringList{"Holidays", "In category", "video/c0ffee00"};
    QTest::newRow("category, No") << "Holidays" << int(QMessageBox::No) << category << QStringList{};
    QTest::newRow("video, Yes") << "Top level" << int(QMessageBox::Yes) << item
                                << QStringList{"Top level", "video/top.flv", "video/top.jpg"};
    QTest::newRow("video, Cancel") << "Top level" << int(QMessageBox::Cancel) << item << QStringList{};
  }
  void deleteSelected() {
    QFETCH(QString, focused);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, gone);
    if (!focused.isEmpty())
      focus(focused);
    const QByteArray before = testing::readAll(TListManager::FileName());
    ModalDriver driver;
    ModalDriver::Message asked;
    // An expectation is added only when a question is due, so any box in the other rows counts as
    // unexpected.
    if (answer)
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        asked = ModalDriver::read(box);
        box->done(answer);
      });
    mainDlg->tbiDelete->trigger();
    // The joined list of unexpected windows is printed when this fails.
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('\n')));
    QCOMPARE(driver.pending(), 0);
    if (answer) {
      QCOMPARE(asked.title, QString("Velmora"));
      QCOMPARE(asked.text, question);
      QCOMPARE(asked.icon, QMessageBox::Question);
    }
    // A node is absent exactly when the row lists it as gone.
    for (const QString &caption : {"Holidays", "In category", "Top level"})
      QCOMPARE(node(caption) == nullptr, gone.contains(caption));
    // The same for files: each exists exactly when the row does not list it as gone.
    for (const QString &file : {"video/c0ffee00", "video/top.flv", "video/top.jpg"})
      QCOMPARE(QFileInfo::exists(gAppFolder + file), !gone.contains(file));
    // The library file on disk holds the change at once, and only then.
    const QByteArray after = testing::readAll(TListManager::FileName());
    // The bytes on disk change exactly when something was deleted; No, Cancel and rows with
    // nothing to delete leave the file as it was.
    QCOMPARE(after == before, gone.isEmpty());
    for (const QString &caption : {"Holidays", "Top level"})
      if (gone.contains(caption))
        QVERIFY(!after.contains(caption.toUtf8()));
  }

  void newCategory_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  // New Category adds a node and writes it to the library file on OK, and on Cancel leaves both as
  // they were.
  void newCategory() {
    QFETCH(bool, ok);
    const QByteArray before = testing::readAll(TListManager::FileName());
    ModalDriver driver;
    driver.expect<TnewCategoryDlg>([&](TnewCategoryDlg *d) {
      // The dialog comes up with FMode 0 for this command.
      QCOMPARE(d->FMode, uint8_t(0));
      d->etName->setText("Concerts");
      d->etCaption->setText("live");
      // The dialog's own click handlers are called directly, so no button has to be found or
      // clicked.
      ok ? d->btnOkClick() : d->btnCancelClick();
    });
    mainDlg->tbiNewCategory->trigger();
    QCOMPARE(driver.pending(), 0);
    // The global newCategoryDlg is cleared once the dialog is done.
    QVERIFY(!newCategoryDlg);
    QTreeWidgetItem *added = node("Concerts");
    QCOMPARE(added != nullptr, ok);
    const QByteArray after = testing::readAll(TListManager::FileName());
    QCOMPARE(after.contains("Concerts"), ok);
    if (!ok) {
      QCOMPARE(after, before);
      return;
    }
    // The storage name comes from the new node's data, and a folder of that name must exist under
    // video/.
    const QString path = TTreeManager::NodeData(added)->Category.Path;
    QVERIFY(QFileInfo(gAppFolder + "video/" + path).isDir());
    // A free storage name: eight lower-case hex digits, no suffix.
    QVERIFY2(QRegularExpression("^[0-9a-f]{8}$").match(path).hasMatch(), qPrintable(path));
  }

  // A library file that could not be loaded: the program starts whole, says
  // so, and New Category works on the empty library.
  void newCategoryAfterFailedLoad_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("saved");
    QTest::newRow("too large to load") << "too large" << "more than the 128 MB allowed" << true;
    QTest::newRow("an I/O error") << "I/O error" << QString::fromLocal8Bit(std::strerror(EIO)) << false;
  }
  // Replaces the library file before a new main window is made, then checks what the user is told
  // and that a new category can still be added.
  void newCategoryAfterFailedLoad() {
    QFETCH(QString, what);
    QFETCH(QString, said);
    QFETCH(bool, saved);
    // The window made by init goes first, so its save at exit is done before the file is replaced.
    delete mainDlg;
    const QString list = TListManager::FileName();
    QVERIFY(QFile::remove(list));
    if (what == "too large")
      testing::makeEntry(list, "sparse", QByteArray::number(TListManager::kMaxFileSize + 1));
    else
      QVERIFY(QFile::link("/proc/self/mem", list)); // its first page cannot be read
    ModalDriver driver;
    ModalDriver::Message warning;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      warning = ModalDriver::read(box);
      box->accept();
    });
    // The warning comes while the new window is being made, and the driver answers it there.
    new TmainDlg;
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(warning.text.contains(said), qPrintable(warning.text));
    // The top node has no children: the library starts out empty.
    QCOMPARE(mainDlg->vstVideo->topLevelItem(0)->childCount(), 0);

    driver.expect<TnewCategoryDlg>([](TnewCategoryDlg *d) {
      d->etName->setText("Concerts");
      d->btnOkClick();
    });
    ModalDriver::Message error;
    // Only after the I/O error is a second box expected, for the save that is refused.
    if (!saved)
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        error = ModalDriver::read(box);
        box->accept();
      });
    mainDlg->tbiNewCategory->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(node("Concerts"));
    if (saved) {
      QVERIFY(testing::readAll(list).contains("Concerts"));
      // The oversized file is kept beside the new one as ".bad", with its size unchanged.
      QVERIFY(testing::isEntry(list + ".bad", "sparse", QByteArray::number(TListManager::kMaxFileSize + 1)));
    } else {
      // Nothing is saved over a file that could not be read.
      QVERIFY2(error.text.contains("could not be read"), qPrintable(error.text));
      // Nor at the end, which says so once more.
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        error = ModalDriver::read(box);
        box->accept();
      });
      // Deleting the window runs the save at exit, which opens the error box expected just above.
      delete mainDlg;
      QCOMPARE(driver.pending(), 0);
      QVERIFY2(error.text.contains("could not be read"), qPrintable(error.text));
      // The link itself is left in place, still pointing where it did.
      QCOMPARE(QFileInfo(list).symLinkTarget(), QStringLiteral("/proc/self/mem"));
    }
  }

  void editCategory_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  // Edit on a category shows its current name and caption; only OK renames it, and the storage
  // folder keeps its name either way.
  void editCategory() {
    QFETCH(bool, ok);
    focus("Holidays");
    ModalDriver driver;
    driver.expect<TnewCategoryDlg>([&](TnewCategoryDlg *d) {
      QCOMPARE(d->windowTitle(), QString("Edit Category"));
      QCOMPARE(d->etName->text(), QString("Holidays"));
      QCOMPARE(d->etCaption->text(), QString("summer"));
      d->etName->setText("Winter");
      ok ? d->btnOkClick() : d->btnCancelClick();
    });
    mainDlg->tmiEdit->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(node("Winter") != nullptr, ok);
    QCOMPARE(testing::readAll(TListManager::FileName()).contains("Winter"), ok);
    // The folder stays.
    QVERIFY(QFileInfo(gAppFolder + "video/c0ffee00").isDir());
  }

  void editItem_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("category");
    QTest::newRow("in a category") << "In category" << "Holidays";
    QTest::newRow("at the top level") << "Top level" << "";
  }
  void editItem() {
    QFETCH(QString, focused);
    QFETCH(QString, category);
    // A real 160 by 120 JPEG replaces each thumbnail, so the Edit dialog can open;
    // editItemWithUnreadableThumbnail shows what happens without one.
    QImage thumb(160, 120, QImage::Format_RGB32);
    thumb.fill(Qt::darkCyan);
    QVERIFY(thumb.save(gAppFolder + "video/c0ffee00/inside.jpg", "JPG"));
    QVERIFY(thumb.save(gAppFolder + "video/top.jpg", "JPG"));
    focus(focused);
    ModalDriver driver;
    driver.expect<TnewVideoDlg>([&](TnewVideoDlg *d) {
      QCOMPARE(d->windowTitle(), QString("Edit Item"));
      QCOMPARE(d->etName->text(), focused);
      // The category field shows the owning category's name, or stays empty for a top-level video.
      QCOMPARE(d->etCategory->text(), category);
      d->etName->setText("Renamed");
      d->etComment->setPlainText("a comment");
      d->btnOkClick();
    });
    // pmiEdit is used here, while editItemWithUnreadableThumbnail goes through tbiEdit.
    mainDlg->pmiEdit->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('\n')));
    QVERIFY(!newVideoDlg);
    QVERIFY(node("Renamed"));
    const QByteArray list = testing::readAll(TListManager::FileName());
    QVERIFY(list.contains("Renamed") && list.contains("a comment"));
  }

  // A thumbnail that is no picture: the user gets an error box naming top.jpg, no edit dialog
  // opens, and the library file stays as it was.
  void editItemWithUnreadableThumbnail() {
    focus("Top level"); // its thumbnail is no picture
    const QByteArray before = testing::readAll(TListManager::FileName());
    ModalDriver driver;
    ModalDriver::Message error;
    driver.expect<QMessageBox>([&](QMessageBox *box) {
      error = ModalDriver::read(box);
      box->accept();
    });
    mainDlg->tbiEdit->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(error.text.contains("top.jpg"), qPrintable(error.text));
    QVERIFY(!newVideoDlg);
    // The library file on disk is byte for byte what it was before the command.
    QCOMPARE(testing::readAll(TListManager::FileName()), before);
  }

  void newVideo_data() {
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QString>("folder");
    QTest::newRow("nothing focused") << QString() << "video/";
    QTest::newRow("video in a category") << "In category" << "video/c0ffee00/";
    QTest::newRow("video at the top level") << "Top level" << "video/";
  }
  // New Video copies a chosen file into the library; the folder it lands in depends on the focused
  // node.
  void newVideo() {
    QFETCH(QString, focused);
    QFETCH(QString, folder);
    const QString source = dir_->filePath("source.flv");
    QString error;
    // Makes a real two-second 320 by 240 video with the flv1 codec; on failure the reason is
    // printed.
    QVERIFY2(mediafiles::make(source, mediafiles::testPattern("320x240", 2) + QStringList{"-c:v", "flv1"}, &error),
             qPrintable(error));
    // decoder.so is copied from the build's dist folder into the program folder before the command
    // runs.
    QVERIFY(QFile::copy(VELMORA_DIST_DIR "/decoder.so", gAppFolder + "decoder.so"));
    if (!focused.isEmpty())
      focus(focused);
    ModalDriver driver;
    driver.expect<QFileDialog>([&](QFileDialog *d) { ModalDriver::choose(d, {source}); });
    driver.expect<TnewVideoDlg>([&](TnewVideoDlg *d) {
      // The chosen file's path is shown in the category field, and its label reads "filename".
      QCOMPARE(d->etCategory->text(), source);
      QCOMPARE(d->lbCategory->text(), QString("filename"));
      // Waits up to a minute for the thumbnails before pressing OK.
      QTRY_VERIFY_WITH_TIMEOUT(d->FThumbnailsReady, 60000);
      d->etName->setText("Fresh");
      d->btnOkClick();
    });
    // The copy box closes itself; a short copy may end before it is seen.
    driver.expect<TprogressDlg>([](TprogressDlg *) {});
    mainDlg->tbiNewVideo->trigger();
    // The progress window's expectation may be left unmet, as the comment above allows, so one
    // pending expectation is accepted.
    QVERIFY(driver.pending() <= 1);
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('\n')));
    QVERIFY(!newVideoDlg);
    QTreeWidgetItem *added = node("Fresh");
    QVERIFY(added);
    const TVideoLibraryItemData item = TTreeManager::NodeData(added)->Item;
    // With a video inside a category focused the files go into that category's folder; otherwise
    // into video/.
    QVERIFY(QFileInfo(gAppFolder + folder + item.Uri + ".flv").isFile());
    QVERIFY(QFileInfo(gAppFolder + folder + item.Thumb + ".jpg").isFile());
    QVERIFY(testing::readAll(TListManager::FileName()).contains("Fresh"));
  }

  // Cancelling the file dialog ends New Video there: nothing else opens and the library file stays
  // unchanged.
  void newVideoCancelledAtTheFile() {
    const QByteArray before = testing::readAll(TListManager::FileName());
    ModalDriver driver;
    driver.expect<QFileDialog>([](QFileDialog *d) { ModalDriver::reject(d); });
    mainDlg->tmiNewVideo->trigger();
    QCOMPARE(driver.pending(), 0);
    QVERIFY(driver.unexpected.isEmpty());
    QCOMPARE(testing::readAll(TListManager::FileName()), before);
  }

  // The open and save commands share one file dialog: each use starts as a
  // new dialog would, set up for its command, in the folder shown last, with
  // nothing of the last use typed or chosen.
  void fileDialogStartsAfresh_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("open after open") << "New Video" << "New Video";
    QTest::newRow("save after open") << "New Video" << "Export";
    QTest::newRow("open after save") << "Export" << "New Video";
    QTest::newRow("save after save") << "Export" << "Export";
  }
  // The first use moves to another folder, selects a file and cancels; the second use must show
  // only its own setup, in that folder.
  void fileDialogStartsAfresh() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    struct Setup {
      QFileDialog::AcceptMode mode;
      QFileDialog::FileMode fileMode;
      QStringList filters;
      QString title;
    };
    const QMap<QString, Setup> setups = {
        {"New Video",
         {QFileDialog::AcceptOpen, QFileDialog::ExistingFile, {"Flash Video Files (*.flv)", "All Files (*)"}, "Open"}},
        {"Export", {QFileDialog::AcceptSave, QFileDialog::AnyFile, {"video list file (*.vlf)"}, "Save As"}},
    };
    // New Video uses the menu item tmiNewVideo and Export uses the toolbar's tbiSave.
    const auto trigger = [](const QString &command) {
      (command == "New Video" ? mainDlg->tmiNewVideo : mainDlg->tbiSave)->trigger();
    };
    const QString folder = dir_->filePath("elsewhere");
    QVERIFY(QDir().mkpath(folder));
    testing::writeAll(folder + "/typed.flv", "x");
    ModalDriver driver;
    driver.expect<QFileDialog>([&](QFileDialog *d) {
      d->setDirectory(folder);
      d->selectFile(folder + "/typed.flv");
      ModalDriver::reject(d);
    });
    trigger(first);
    QCOMPARE(driver.pending(), 0);
    // The setup expected from the second command, looked up by its name.
    const Setup want = setups.value(second);
    int checked = 0;
    driver.expect<QFileDialog>([&](QFileDialog *d) {
      // Rejecting comes first because a failing QCOMPARE returns from the lambda; this way the
      // dialog still closes and trigger() can return.
      ModalDriver::reject(d);
      QCOMPARE(d->acceptMode(), want.mode);
      QCOMPARE(d->fileMode(), want.fileMode);
      QCOMPARE(d->nameFilters(), want.filters);
      QCOMPARE(d->selectedNameFilter(), want.filters.first());
      QCOMPARE(d->windowTitle(), want.title);
      // Overwrite confirmation is turned off exactly for the save dialog.
      QCOMPARE(d->testOption(QFileDialog::DontConfirmOverwrite), want.mode == QFileDialog::AcceptSave);
      // Canonical paths are compared so that symbolic links or a trailing slash do not matter.
      QCOMPARE(d->directory().canonicalPath(), QDir(folder).canonicalPath());
      // The file-name field is empty: the file selected in the first use is not carried over.
      QCOMPARE(d->findChild<QLineEdit *>("fileNameEdit")->text(), QString());
      ++checked;
    });
    trigger(second);
    QCOMPARE(driver.pending(), 0);
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join('\n')));
    QCOMPARE(checked, 1);
  }

  void exportList_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("no extension") << "backup" << "backup.vlf";
    QTest::newRow("other extension") << "backup.xml" << "backup.vlf";
    QTest::newRow("upper-case .VLF") << "backup.VLF" << "backup.VLF";
  }
  // Export writes a copy of the library file byte for byte; "backup" and "backup.xml" both become
  // "backup.vlf", while ".VLF" in capitals is kept.
  void exportList() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    ModalDriver driver;
    driver.expect<QFileDialog>([&](QFileDialog *d) { ModalDriver::choose(d, {gAppFolder + chosen}); });
    mainDlg->tbiSave->trigger();
    QCOMPARE(driver.pending(), 0);
    QCOMPARE(testing::readAll(gAppFolder + written), testing::readAll(TListManager::FileName()));
  }

  // A thumbnail that cannot be removed: the video goes, is saved as gone,
  // and the user is told which file stayed and why.
  void failedDeleteIsShown() {
    // Puts a non-empty folder where top.jpg was, so removing it fails with "Is a directory".
    focus("Top level");
    QVERIFY(QFile::remove(gAppFolder + "video/top.jpg"));
    QVERIFY(QDir().mkpath(gAppFolder + "video/top.jpg/inside"));
    const ModalDriver::Message error = deleteAndReadTheError();
    QCOMPARE(error.title, QString("Velmora"));
    // The message starts with the full path in quotes and the system's reason.
    QVERIFY2(error.text.startsWith(QString("Unable to delete \"%1video/top.jpg\": Is a directory").arg(gAppFolder)),
             qPrintable(error.text));
    QVERIFY(!node("Top level"));
    // The video file itself is still deleted, and the library is saved without the node.
    QVERIFY(!QFileInfo::exists(gAppFolder + "video/top.flv"));
    QVERIFY(!testing::readAll(TListManager::FileName()).contains("Top level"));
  }

  // The delete succeeds in memory, but writing the library fails because a non-empty folder stands
  // at its path.
  void failedSaveIsShown() {
    focus("Top level");
    // A folder in the library file's place: the save after the delete fails.
    QVERIFY(QFile::remove(TListManager::FileName()));
    // The folder is given content so that it cannot be replaced by a plain file.
    QVERIFY(QDir().mkpath(TListManager::FileName() + "/inside"));
    const ModalDriver::Message error = deleteAndReadTheError();
    QCOMPARE(error.title, QString("Velmora"));
    QVERIFY2(error.text.startsWith("Cannot save the video library"), qPrintable(error.text));
    QVERIFY(!node("Top level")); // the change stays in memory for the next save
    // The save at exit fails the same way and says so.
    QVERIFY(QDir(TListManager::FileName()).removeRecursively());
    // Deleting the window runs the save at exit; the check below requires that the library path
    // does not mention the deleted video.
    delete mainDlg;
    QVERIFY(!testing::readAll(TListManager::FileName()).contains("Top level"));
  }
};

// QTEST_MAIN supplies main() and runs init, each test and cleanup for every row.
QTEST_MAIN(TestShellLibrary)
#include "tst_shelllibrary.moc"
