/*
 * Qt Test cases for the dialog that adds a video: once shown, it decodes six frames of the source
 * on a thread and shows them as thumbnails, and on OK it copies the file into the storage folder.
 * NewVideo fills the dialog the way the New Video command does and points the global newVideoDlg
 * at it. Its ready() shows the dialog and waits for FThumbnailsReady. The tests check frame choice
 * and fitted sizes, and that buttons do nothing before the frames are ready. They also check where
 * OK places the copy for each focused node, and the errors from bad files, a decoder that refuses
 * seeks, failed copies, full disks and stored thumbnails. Each test builds its own Library from
 * LibraryTestKit.
 */
#include "LibraryTestKit.h"
#include "newVideoForm.h"
#include "testvideos.h"

#include "FSProgressBar.h"
#include "TestPictures.h"
#include "decoder.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QtTest>

using namespace librarytest;

namespace {

// The dialog as the New Video command fills it.
struct NewVideo {
  // Declared before dlg because members are destroyed in reverse order, so the decoder is
  // destroyed only after the dialog.
  TDecoder decoder{gAppFolder}; // outlives the dialog, which waits for its thread
  TnewVideoDlg dlg;
  // FMode 0 is the adding mode; editMode uses 1. A null node is allowed and gives null FNodeData,
  // which the focus rows rely on.
  NewVideo(const QString &file, QTreeWidgetItem *node) {
    newVideoDlg = &dlg;
    dlg.FMode = 0;
    dlg.FNode = node;
    dlg.FNodeData = TTreeManager::NodeData(node);
    dlg.lbCategory->setText(QStringLiteral("filename"));
    dlg.etCategory->setText(file);
    dlg.FDecoder = &decoder;
    dlg.FSourceFile = file;
  }
  // Resets the global set in the constructor so it never points at a destroyed dialog.
  ~NewVideo() { newVideoDlg = nullptr; }
  // Showing the dialog starts decoding. The result is false after 30 s without FThumbnailsReady,
  // and the QVERIFY around each call turns that into a test failure.
  bool ready() {
    dlg.show();
    return QTest::qWaitFor([this] { return dlg.FThumbnailsReady; }, 30000);
  }
};

// A top-level video "Top", then category "C" stored in folder "cc" holding "In C", so root index 0
// is a video and index 1 is a category.
const QByteArray kLibrary = itemElement("Top", "top", "topt") +
                            "  <category type=\"category\" name=\"C\" caption=\"\" path=\"cc\">\n" +
                            itemElement("In C", "inc", "inct", "    ") + "  </category>\n";

} // namespace

class TestNewVideoForm : public QObject {
  Q_OBJECT
public:
  // QTEST_MAIN calls this before the application object is made, so it takes effect ahead of every
  // test.
  static void initMain() { SmallDisk::EnterPrivateMounts(); }

private slots:
  void initTestCase();
  void sixThumbnailsOfARealVideo_data();
  void sixThumbnailsOfARealVideo();
  void noWayOutBeforeReady();
  void badgeChoosesTheThumbnail();
  void okCopiesIntoTheFocusedFolder_data();
  void okCopiesIntoTheFocusedFolder();
  void undecodableVideo_data();
  void undecodableVideo();
  void failedSeekIsADecodeError();
  void failedCopyKeepsDialogOpen_data();
  void failedCopyKeepsDialogOpen();
  void fullDiskAddsNothing_data();
  void fullDiskAddsNothing();
  void editMode();
  void storedThumbnail_data();
  void storedThumbnail();
  void freedWhileDecoding();

private:
  // Holds the generated clips for the whole run and is removed with the test object.
  QTemporaryDir videos;
  QString clip;
};

void TestNewVideoForm::initTestCase() {
  clip = videos.filePath("clip.flv");
  // A 3-second, 25 fps, 320x240 clip. ffmpeg's "-g 1000" allows 1000 frames between key frames, so
  // of its 75 frames only the first is a key frame and every later seek has to decode forward from
  // it.
  QVERIFY(testvideos::make(clip, {{"-c:v", "flv1", "-g", "1000"}, "25", "320x240", 3, {}, {}}));
}

void TestNewVideoForm::sixThumbnailsOfARealVideo_data() {
  QTest::addColumn<QString>("file");
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<QSize>("view");  // fitted to the large preview
  QTest::addColumn<QSize>("small"); // fitted to the small previews
  QTest::addColumn<QString>("facts");
  // The large preview box is 312x195, so 320x240 is limited by height to 260x195. The small box is
  // 65x49, and 320x240 scales to 65x48.75, rounded to 49.
  QTest::newRow("flv1 320x240") << clip << QSize(320, 240) << QSize(260, 195) << QSize(65, 49)
                                << "320x240 25.00fps 00:00:03";
  // Rows of 200 pixels, not a whole number of 16: the frame decoder's
  // conversion ran past its frame buffer.
  const QString square = videos.filePath("square.flv");
  QVERIFY(testvideos::make(square, {{"-c:v", "libx264", "-pix_fmt", "yuv420p"}, "25", "200x200", 3, {}, {}}));
  // A square frame is limited by height in both boxes: 195x195 and 49x49.
  QTest::newRow("h264 200x200") << square << QSize(200, 200) << QSize(195, 195) << QSize(49, 49)
                                << "200x200 25.00fps 00:00:03";
}

void TestNewVideoForm::sixThumbnailsOfARealVideo() {
  QFETCH(QString, file);
  QFETCH(QSize, frame);
  QFETCH(QSize, view);
  QFETCH(QSize, small);
  QFETCH(QString, facts);
  Library lib;
  lib.build();
  NewVideo nv(file, nullptr);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  QVERIFY(d.FDecoded);
  // The bar advances once per decoded frame, so a full run ends at 6.
  QCOMPARE(d.ProgressBar->Position(), 6);
  // Size, rate and duration as the dialog formats them.
  QCOMPARE(d.lbDuration->text(), facts);
  // Each frame is the one shown at its sixth of the video.
  const QList<double> times = testvideos::frameTimes(file);
  // Integer sixth of the length; frame i is expected at i * step, so the first frame comes from
  // time 0.
  const int step = nv.decoder.FileInfo()->Length / 6;
  for (int i = 0; i < 6; ++i) {
    // FFrames holds three sets of six: 0 to 5 are full decoded frames, 6 to 11 are fitted to the
    // large preview, and 12 to 17 to the small ones.
    const TFastDIB &dib = d.FFrames[i];
    QCOMPARE(QSize(dib.Width(), dib.Height()), frame);
    // The DIB stands upright: the frame number is in its top rows.
    QCOMPARE(testvideos::frameNumber(dib.Row(0), frame.width()), testvideos::frameShownAt(times, i * step));
    QCOMPARE(QSize(d.FFrames[6 + i].Width(), d.FFrames[6 + i].Height()), view);
    QCOMPARE(QSize(d.FFrames[12 + i].Width(), d.FFrames[12 + i].Height()), small);
    // Every small label gets a 65x49 pixmap whatever the frame's shape, so the 49x49 square frame
    // sits inside it.
    QCOMPARE(d.Images[i]->pixmap().size(), QSize(65, 49));
  }
  // The large preview pixmap always has the box's size; the fitted frame is drawn inside it.
  QCOMPARE(d.imgView->pixmap().size(), QSize(312, 195));
  // The saved rendering can be inspected by eye after the run.
  const QImage shot = d.grab().toImage();
  testing::saveRendering(shot, QStringLiteral("new-video-dialog-%1x%2").arg(frame.width()).arg(frame.height()));
  // Black bands beside the large preview, which is narrower than its box.
  QCOMPARE(shot.pixelColor(123 + 10, 45 + 100), QColor(Qt::black));
  QVERIFY(shot.pixelColor(123 + 156, 45 + 100) != QColor(Qt::black));
}

void TestNewVideoForm::noWayOutBeforeReady() {
  Library lib;
  lib.build();
  NewVideo nv(clip, nullptr);
  TnewVideoDlg &d = nv.dlg;
  // show() starts the decoding thread, but FThumbnailsReady is set only from a queued event.
  d.show();
  // The end of the thread reaches the dialog only through the event loop,
  // which has not run yet.
  QVERIFY(!d.FThumbnailsReady);
  // Each way out and the thumbnail click must be ignored while decoding runs: the dialog stays
  // open, selection stays 0 and FOK stays false.
  d.btnOkClick();
  d.btnCancelClick();
  d.close();
  QTest::keyClick(d.etName, Qt::Key_Escape);
  d.ThumbnailClick(3);
  QVERIFY(d.isVisible());
  QCOMPARE(d.FSelected, 0);
  QVERIFY(!d.FOK);
  // Once the frames are in, Escape closes the dialog as a cancel.
  QVERIFY(nv.ready());
  QTest::keyClick(d.etName, Qt::Key_Escape);
  QVERIFY(!d.isVisible());
  QVERIFY(!d.FOK);
}

void TestNewVideoForm::badgeChoosesTheThumbnail() {
  Library lib;
  lib.build();
  NewVideo nv(clip, nullptr);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  // Clicking the number badge over the fourth thumbnail selects index 3.
  QTest::mouseClick(d.imgNums[3], Qt::LeftButton);
  QCOMPARE(d.FSelected, 3);
  // The large preview shows the fourth frame.
  QImage expected(312, 195, QImage::Format_RGB32);
  {
    QPainter p(&expected);
    // FFrames[9] is the large-preview copy of frame 3 (6 + 3), drawn centred in a 312x195 image
    // the same way the dialog draws it.
    DrawDIBCentered(d.FFrames[9], p, 312, 195, 0);
  }
  // Both sides are converted to RGB32 so that only pixel values are compared, not formats.
  QCOMPARE(d.imgView->pixmap().toImage().convertToFormat(QImage::Format_RGB32), expected);
}

void TestNewVideoForm::okCopiesIntoTheFocusedFolder_data() {
  // The path of child indexes from the root down to the focused node.
  QTest::addColumn<QList<int>>("focus"); // {-1}: no node
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("tree");
  // Nothing focused, or a top-level video focused, adds at the end of the root and stores in
  // video/. A category, or a video inside it, adds inside the category and stores in its folder
  // "cc/".
  QTest::newRow("nothing focused") << QList<int>{-1} << "" << "Video Library+{Top,C{In C},Clip*}";
  QTest::newRow("top-level video") << QList<int>{0} << "" << "Video Library+{Top,C{In C},Clip*}";
  QTest::newRow("category") << QList<int>{1} << "cc/" << "Video Library+{Top,C+{In C,Clip*}}";
  QTest::newRow("video in the category") << QList<int>{1, 0} << "cc/" << "Video Library+{Top,C+{In C,Clip*}}";
}

void TestNewVideoForm::okCopiesIntoTheFocusedFolder() {
  QFETCH(QList<int>, focus);
  QFETCH(QString, folder);
  QFETCH(QString, tree);
  Library lib(listFile(kLibrary));
  lib.build();
  // Removing the whole program folder also removes decoder.so, which is why it is copied back
  // next, before NewVideo builds its TDecoder.
  QDir(gAppFolder).removeRecursively(); // no "video/" yet: OK makes the folders it needs
  QDir().mkpath(gAppFolder);
  QFile::copy(QStringLiteral(VELMORA_DIST_DIR "/decoder.so"), gAppFolder + "decoder.so");
  QTreeWidgetItem *node = lib.tree.topLevelItem(0);
  for (int i : focus)
    node = i < 0 ? nullptr : node->child(i);
  NewVideo nv(clip, node);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  {
    // MessageAnswerer records the message the dialog shows and lives only for this block.
    MessageAnswerer answers;
    d.btnOkClick();
    // An empty name is refused with a message, and the dialog stays open.
    QCOMPARE(answers.text, QStringLiteral("please give a name!"));
    QVERIFY(d.isVisible());
  }
  QTest::keyClicks(d.etName, "Clip");
  d.etComment->setPlainText("a\nb");
  // Selects the third frame, which becomes the stored thumbnail.
  QTest::mouseClick(d.imgNums[2], Qt::LeftButton);
  // Return in the name field acts as OK.
  QTest::keyClick(d.etName, Qt::Key_Return);
  QVERIFY(d.FOK);
  QVERIFY(!d.isVisible());
  // The copy's base name is generated with 8 characters and placed in the focused node's folder,
  // with the source's ".flv" kept.
  QCOMPARE(d.FDestName.size(), 8);
  const QString copy = gAppFolder + "video/" + folder + d.FDestName + ".flv";
  QCOMPARE(testing::readAll(copy), testing::readAll(clip));
  // What the command then does with the dialog's results.
  TVideoLibraryItemData item;
  item.Name = d.etName->text();
  item.Flag = 1;
  item.Uri = d.FDestName;
  item.Comment = d.etComment->toPlainText();
  QString error;
  QVERIFY2(lib.manager->AddItem(d.FNode, d.FNodeData, item, &error), qPrintable(error));
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), tree);
  const QImage thumb(gAppFolder + "video/" + folder + item.Thumb + ".jpg");
  // Stored thumbnails are 120x90.
  QCOMPARE(thumb.size(), QSize(120, 90));
}

void TestNewVideoForm::undecodableVideo_data() {
  QTest::addColumn<QByteArray>("bytes");
  QTest::newRow("not a video") << QByteArray("this is no video");
  QTest::newRow("empty file") << QByteArray();
}

void TestNewVideoForm::undecodableVideo() {
  QFETCH(QByteArray, bytes);
  Library lib;
  lib.build();
  const QString bad = gAppFolder + "bad.flv";
  // Garbage bytes in one row and a zero-length file in the other.
  testing::writeAll(bad, bytes);
  NewVideo nv(bad, nullptr);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  // Decoding fails at open, so the bar stays at 0 and no thumbnail gets a picture.
  QVERIFY(!d.FDecoded);
  QVERIFY(d.FDecodeError.startsWith(QStringLiteral("Unable to open video file: ")));
  QCOMPARE(d.ProgressBar->Position(), 0);
  for (QLabel *image : d.Images)
    QVERIFY(image->pixmap().isNull());
  QCOMPARE(d.lbDuration->text(), QStringLiteral("unable to decode the video"));
  testing::saveRendering(d.grab().toImage(), QStringLiteral("new-video-dialog-failed"));
  // With no frames, a thumbnail click cannot change the selection.
  d.ThumbnailClick(2);
  QCOMPARE(d.FSelected, 0);
  QTest::keyClicks(d.etName, "Bad");
  {
    MessageAnswerer answers;
    d.btnOkClick();
    // OK is refused with a message even with a name, and nothing reaches the storage folder.
    QCOMPARE(answers.text, QStringLiteral("unable to decode the video, it cannot be added!"));
  }
  QVERIFY(d.isVisible());
  QVERIFY(QDir(gAppFolder + "video").isEmpty());
  // Cancel still closes the dialog, with FOK false.
  d.btnCancelClick();
  QVERIFY(!d.isVisible());
  QVERIFY(!d.FOK);
}

// A seek the decoder refuses would give the frame of another place: the
// thumbnails fail as on any decoding error.
void TestNewVideoForm::failedSeekIsADecodeError() {
  Library lib;
  lib.build();
  QFile::remove(gAppFolder + "decoder.so");
  // The replacement must be in place before NewVideo builds its TDecoder from gAppFolder.
  QVERIFY(QFile::copy(DECODER_NOSEEK, gAppFolder + "decoder.so"));
  NewVideo nv(clip, nullptr);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  QVERIFY(!d.FDecoded);
  QVERIFY2(d.FDecodeError.startsWith(QStringLiteral("Unable to seek to 166 ms in %1").arg(clip)),
           qPrintable(d.FDecodeError));
  // The bar counts one step before the refused seek stops decoding.
  QCOMPARE(d.ProgressBar->Position(), 1);
  for (QLabel *image : d.Images)
    QVERIFY(image->pixmap().isNull());
  QCOMPARE(d.lbDuration->text(), QStringLiteral("unable to decode the video"));
}

void TestNewVideoForm::failedCopyKeepsDialogOpen_data() {
  QTest::addColumn<QString>("fault");
  // told is the start of the message; the reason follows it.
  QTest::addColumn<QString>("told"); // the notice starts so; <folder> is gAppFolder
  QTest::newRow("storage folder cannot be made") << "file in the folder's place"
                                                 << "unable to make the folder \"<folder>video\": ";
  QTest::newRow("source gone") << "source removed" << "unable to copy the video file!\n";
}

void TestNewVideoForm::failedCopyKeepsDialogOpen() {
  QFETCH(QString, fault);
  QFETCH(QString, told);
  Library lib;
  lib.build();
  const QString source = gAppFolder + "source.flv";
  QVERIFY(QFile::copy(clip, source));
  // A plain file named "video" stands where the storage folder belongs, so making the folder
  // fails.
  if (fault == "file in the folder's place") {
    QDir(gAppFolder + "video").removeRecursively();
    testing::writeAll(gAppFolder + "video", "in the way");
  }
  NewVideo nv(source, nullptr);
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  // Removed after decoding and before OK, so the thumbnails are there but the copy has no source.
  if (fault == "source removed")
    QVERIFY(QFile::remove(source));
  QTest::keyClicks(d.etName, "Clip");
  MessageAnswerer answers;
  d.btnOkClick();
  // QString::replace changes told in place, so the length check below uses the expanded text.
  QVERIFY2(answers.text.startsWith(told.replace("<folder>", gAppFolder)), qPrintable(answers.text));
  // Longer than the prefix means a reason was added after it.
  QVERIFY(answers.text.size() > told.size()); // and why
  QVERIFY(d.isVisible());
  QVERIFY(!d.FOK);
  // No destination name is recorded when the copy fails.
  QVERIFY(d.FDestName.isEmpty());
}

void TestNewVideoForm::fullDiskAddsNothing_data() {
  QTest::addColumn<bool>("fullBeforeCopy");
  QTest::newRow("no room for the video") << true;
  QTest::newRow("no room for its thumbnail") << false;
}

// Two rows fill the disk at different points. Before OK, the copy fails and the dialog stays open.
// After the copy, the copy succeeds but AddItem cannot write the thumbnail. Either way, the
// library and storage must end as they began.
void TestNewVideoForm::fullDiskAddsNothing() {
  QFETCH(bool, fullBeforeCopy);
  Library lib(listFile(kLibrary));
  lib.build();
  SmallDisk disk(gAppFolder + "video");
  // Without a mount of its own, SmallDisk uses a file-size limit instead, as the message says.
  if (!disk.Mounted())
    qInfo("no mount of its own here: a file-size limit stands in for the full disk");
  // Made before any filling, so the category folder exists and is the only entry expected at the
  // end.
  QDir().mkpath(gAppFolder + "video/cc");
  // The saved document and tree are taken now, to compare after the failure.
  const QByteArray listBefore = lib.saved();
  const QString treeBefore = dump(lib.tree.topLevelItem(0), lib.tree);
  NewVideo nv(clip, lib.tree.topLevelItem(0)->child(1));
  QVERIFY(nv.ready());
  TnewVideoDlg &d = nv.dlg;
  QTest::keyClicks(d.etName, "Clip");
  if (fullBeforeCopy)
    QVERIFY(disk.Fill());
  MessageAnswerer answers;
  d.btnOkClick();
  if (fullBeforeCopy) {
    // The copy fails visibly and the dialog stays open for another try.
    QVERIFY2(answers.text.startsWith(QStringLiteral("unable to copy the video file!\n")), qPrintable(answers.text));
    QVERIFY2(answers.text.contains(disk.Reason()), qPrintable(answers.text));
    QVERIFY(d.isVisible());
    QVERIFY(!d.FOK);
  } else {
    QCOMPARE(answers.count, 0);
    QVERIFY(d.FOK);
    QVERIFY(QFileInfo::exists(gAppFolder + "video/cc/" + d.FDestName + ".flv"));
    // The disk fills only after the video copy exists, so the next thing to fail is the thumbnail
    // write in AddItem.
    QVERIFY(disk.Fill());
    // What the command does next; it shows the error it is given.
    TVideoLibraryItemData item;
    item.Name = d.etName->text();
    item.Flag = 1;
    item.Uri = d.FDestName;
    QString error;
    QVERIFY(!lib.manager->AddItem(d.FNode, d.FNodeData, item, &error));
    // The error names the category's storage folder and the disk's reason.
    QVERIFY2(error.contains(gAppFolder + "video/cc/") && error.contains(disk.Reason()), qPrintable(error));
  }
  // Released before the checks, so they read the disk normally.
  disk.Release();
  // No node, no entry, and no file: the copy is undone, nothing half-written stays.
  QCOMPARE(dump(lib.tree.topLevelItem(0), lib.tree), treeBefore);
  QCOMPARE(lib.saved(), listBefore);
  // Only the "cc" folder remains: in the second row the copied video was removed again.
  QCOMPARE(disk.Files(), QStringList{"cc"});
}

void TestNewVideoForm::editMode() {
  Library lib;
  lib.build();
  TnewVideoDlg d;
  // FMode 1 edits an existing entry: no decoding, no progress bar and no badges.
  d.FMode = 1;
  d.setWindowTitle(QStringLiteral("Edit Item"));
  d.show();
  QVERIFY(QTest::qWaitForWindowExposed(&d));
  // Neither running nor finished means the thread was never started.
  QVERIFY(!d.FThumbnailThread->isRunning() && !d.FThumbnailThread->isFinished());
  QVERIFY(!d.ProgressBar->isVisible());
  for (QLabel *badge : d.imgNums)
    QVERIFY(!badge->isVisible());
  testing::saveRendering(d.grab().toImage(), QStringLiteral("edit-video-dialog"));
  // No frames in edit mode, so the click leaves the selection at 0.
  d.ThumbnailClick(4);
  QCOMPARE(d.FSelected, 0);
  // Focus arriving on the read-only category field moves on to the name.
  d.etComment->setFocus();
  // The event is sent straight to the category field, so the dialog's reaction to it decides
  // focus.
  QFocusEvent arrives(QEvent::FocusIn, Qt::MouseFocusReason);
  QApplication::sendEvent(d.etCategory, &arrives);
  QCOMPARE(d.focusWidget(), d.etName);
  QVERIFY(d.etName->text().isEmpty());
  d.btnOkClick(); // an empty name is accepted when editing
  QVERIFY(d.FOK);
  QVERIFY(!d.isVisible());
}

void TestNewVideoForm::storedThumbnail_data() {
  QTest::addColumn<QByteArray>("path");    // the category's folder
  QTest::addColumn<QByteArray>("thumb");   // the entry's thumbnail name
  QTest::addColumn<QString>("file");       // the file it names, relative to the program folder
  QTest::addColumn<QString>("why");        // in the error; empty when the picture shows
  // The first rows resolve inside video/cc; "why" is matched case-insensitively against the error.
  QTest::newRow("stored picture") << QByteArray("cc") << QByteArray("t") << "video/cc/t.jpg" << "";
  QTest::newRow("missing") << QByteArray("cc") << QByteArray("none") << "video/cc/none.jpg"
                           << QString::fromLocal8Bit(std::strerror(ENOENT));
  // Opening it would wait for a writer for ever: the window would freeze.
  QTest::newRow("named pipe") << QByteArray("cc") << QByteArray("pipe") << "video/cc/pipe.jpg"
                              << "it is a named pipe, not a regular file";
  // A file holding text is not an image, and the error mentions "image".
  QTest::newRow("no picture") << QByteArray("cc") << QByteArray("bad") << "video/cc/bad.jpg" << "image";
  // From video/cc, "../../secret" leads to secret.jpg in the program folder. In the next row, a
  // category path of ".." does the same from video/.
  QTest::newRow("thumbnail leads outside") << QByteArray("cc") << QByteArray("../../secret") << "secret.jpg"
                                           << "outside the video folder";
  QTest::newRow("category leads outside") << QByteArray("..") << QByteArray("secret") << "secret.jpg"
                                          << "outside the video folder";
}

void TestNewVideoForm::storedThumbnail() {
  QFETCH(QByteArray, path);
  QFETCH(QByteArray, thumb);
  QFETCH(QString, file);
  QFETCH(QString, why);
  // One category at the row's path with one video "V" whose thumbnail name is the row's.
  Library lib(listFile("  <category type=\"category\" name=\"C\" caption=\"\" path=\"" + path + "\">\n" +
                       itemElement("V", "v", thumb, "    ") + "  </category>\n"));
  lib.build();
  QImage stored(120, 90, QImage::Format_RGB32);
  stored.fill(Qt::red);
  QDir().mkpath(gAppFolder + "video/cc");
  QVERIFY(stored.save(gAppFolder + "video/cc/t.jpg"));
  QVERIFY(stored.save(gAppFolder + "secret.jpg")); // readable, but never to be read
  testing::writeAll(gAppFolder + "video/cc/bad.jpg", "no picture");
  // A FIFO in place of a picture.
  testing::makeEntry(gAppFolder + "video/cc/pipe.jpg", "fifo", {});
  TnewVideoDlg d;
  d.FMode = 1;
  QString error;
  // The root's first child is the category and its first child is the video.
  const bool shown = d.LoadViewPicture(lib.tree.topLevelItem(0)->child(0)->child(0), &error);
  // The picture loads exactly when the row expects no error, and the preview pixmap is set only
  // then.
  QCOMPARE(shown, why.isEmpty());
  QCOMPARE(d.imgView->pixmap().isNull(), !shown);
  if (shown)
    return;
  // The error names the file the entry leads to and why it cannot be shown.
  QVERIFY2(error.startsWith(QStringLiteral("Unable to read the picture \"%1\": ")
                                .arg(QDir::cleanPath(gAppFolder + file))) &&
               error.contains(why, Qt::CaseInsensitive),
           qPrintable(error));
}

// Five rounds, each deleting the dialog right after show() while its thread may still be decoding.
void TestNewVideoForm::freedWhileDecoding() {
  Library lib;
  lib.build();
  for (int round = 0; round < 5; ++round) {
    // Declared before the dialog and destroyed after the delete, so the thread never uses a dead
    // decoder.
    TDecoder decoder(gAppFolder);
    auto *d = new TnewVideoDlg;
    d->FDecoder = &decoder;
    d->FSourceFile = clip;
    d->show();
    QThread *thread = d->FThumbnailThread;
    // show() has already started the thread, which may even have finished.
    QVERIFY(thread->isRunning() || thread->isFinished());
    delete d; // stops the thread after its current frame and waits for it
  }
}

QTEST_MAIN(TestNewVideoForm)
#include "tst_newVideoForm.moc"
