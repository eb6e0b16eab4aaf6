// Screenshots of velmora's main window on a real X display (run under
// xvfb-run, with or without a window manager): started with a library, a
// running server and a video opened, the first-run dialog and the splash.
// They land in the test folder's "renderings" for a person to look at; the
// window's designed geometry is checked on the same window.
#include "_consts.h"
#include "aboutForm.h"
#include "configManager.h"
#include "firstForm.h"
#include "mainForm.h"
#include "newCategoryForm.h"
#include "newVideoForm.h"
#include "preferenceForm.h"
#include "splashForm.h"
#include "treeManager.h"
#include "uiManager.h"

#include "HttpTestClient.h"
#include "LibraryTestKit.h"
#include "LinePanelUnit.h"
#include "MediaFiles.h"
#include "TestFiles.h"
#include "TestPictures.h"
#include "WindowHints.h"
#include "modalDriver.h"

#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Set when the test runs under a window manager, which frames the window.
bool framed() { return qEnvironmentVariableIsSet("VELMORA_TEST_WM"); }

QString shotName(const QString &name) { return framed() ? name + QStringLiteral("-framed") : name; }

QImage onScreen(QWidget *window) {
  QApplication::processEvents();
  const QRect frame = window->frameGeometry();
  return window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

// A thumbnail as the library writes it: 120 x 90, here colour bars.
void writeThumbnail(const QString &path) {
  QImage picture(120, 90, QImage::Format_RGB32);
  QPainter p(&picture);
  const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red};
  for (int i = 0; i < 6; ++i)
    p.fillRect(i * 20, 0, 20, 90, bars[i]);
  p.end();
  QVERIFY(picture.save(path, "JPG", 80));
}

// The client area of a window as it shows on the screen.
QImage clientOnScreen(QWidget *window) {
  return onScreen(window).copy(QRect(window->geometry().topLeft() - window->frameGeometry().topLeft(), window->size()));
}

// A scroll bar's part as the style lays it out.
QRect scrollBarPart(QScrollBar *bar, QStyle::SubControl part) {
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = bar->orientation();
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  option.upsideDown = false;
  return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

// What a vertical scroll bar shows: the colours of its up button and of the
// arrow on it (the pixel that stands out most), of its thumb and of its
// groove beside the thumb, each taken in the middle column.
struct ScrollBarLook {
  QColor button, arrow, thumb, groove;
};

ScrollBarLook lookOf(QScrollBar *bar) {
  const QImage shot = bar->grab().toImage();
  const QRect up = scrollBarPart(bar, QStyle::SC_ScrollBarSubLine);
  const QRect thumb = scrollBarPart(bar, QStyle::SC_ScrollBarSlider);
  const QRect below = scrollBarPart(bar, QStyle::SC_ScrollBarAddPage);
  const QRect above = scrollBarPart(bar, QStyle::SC_ScrollBarSubPage);
  const QRect page = below.height() > above.height() ? below : above;
  ScrollBarLook look;
  look.button = shot.pixelColor(up.left() + 2, up.top() + 2);
  look.arrow = look.button;
  for (int y = up.top(); y <= up.bottom(); ++y)
    for (int x = up.left(); x <= up.right(); ++x)
      if (testing::contrastRatio(shot.pixelColor(x, y), look.button) > testing::contrastRatio(look.arrow, look.button))
        look.arrow = shot.pixelColor(x, y);
  look.thumb = shot.pixelColor(thumb.center());
  look.groove = shot.pixelColor(page.center());
  return look;
}

bool near(const QColor &a, const QColor &b) {
  return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
}

} // namespace

class TestShellScreenshot : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
      QSKIP("needs an X display (run under xvfb-run)");
    QVERIFY(dir_.isValid());
    setAppFolder(dir_.path() + QLatin1Char('/'));
    testing::writeAll(gAppFolder + "runonce", {});
    TConfigManager config;
    // A port of its own: other runs of the suite on the machine serve too.
    config.FConfig.Port = QByteArray::number(httptest::freePort());
    config.FConfig.AutoStart = true;
    QVERIFY(config.SaveToFile(TConfigManager::FileName()));
    // A library of a category with two videos and a video at the top level.
    QFile::copy(QStringLiteral(VELMORA_DIST_DIR "/decoder.so"), gAppFolder + QStringLiteral("decoder.so"));
    QVERIFY(QDir().mkpath(gAppFolder + "video/trips"));
    testing::writeAll(
        gAppFolder + "list",
        librarytest::listFile("  <category type=\"category\" name=\"Trips\" caption=\"\" path=\"trips\">\n" +
                              librarytest::itemElement("Beach", "beach", "beach", "    ") +
                              librarytest::itemElement("Hills", "hills", "hills", "    ") + "  </category>\n" +
                              librarytest::itemElement("Cat", "cat", "cat")));
    QString error;
    QVERIFY2(mediafiles::make(gAppFolder + "video/trips/beach.flv",
                              mediafiles::testPattern("320x240", 2) + QStringList{"-c:v", "flv1"}, &error),
             qPrintable(error));
    writeThumbnail(gAppFolder + "video/trips/beach.jpg");
  }

  void mainWindow() {
    new TmainDlg;
    mainDlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(mainDlg));
    if (framed())
      QTRY_VERIFY(mainDlg->frameGeometry().size() != mainDlg->size());
    QString error;
    if (mediafiles::make(dir_.filePath("clip.flv"), mediafiles::testPattern("320x240", 2) + QStringList{"-c:v", "flv1"},
                         &error)) {
      gUIManager->Player()->AudioSink = QStringLiteral("fakesink");
      gUIManager->OpenFile(dir_.filePath("clip.flv"));
      gUIManager->PlayPlayer();
      gUIManager->PausePlayer();
    }
    gUIManager->AddLog(QStringLiteral("[127.0.0.1] GET /index"));
    // The first video of the category focused: the pane shows its facts.
    QTreeWidgetItem *beach = gTreeManager->RootNode()->child(0)->child(0);
    gTreeManager->RootNode()->child(0)->setExpanded(true);
    mainDlg->activateWindow();
    QTRY_VERIFY(mainDlg->isActiveWindow());
    mainDlg->vstVideo->setFocus();
    mainDlg->vstVideo->setCurrentItem(beach);
    QTRY_COMPARE(mainDlg->lbSize->text(), QStringLiteral("320x240")); // read off the main thread
    QTest::qWait(300);
    const QImage shot = onScreen(mainDlg);
    testing::saveRendering(shot, shotName(QStringLiteral("velmora-main-window")));
    // The player fills the view above its control bar.
    QCOMPARE(gUIManager->Player()->geometry(),
             QRect(0, 0, mainDlg->lpView->width(), mainDlg->lpView->height() - mainDlg->lpControl->height()));
    QVERIFY(shot.width() >= 900 && shot.height() >= 600);
    // The window's own grey shows, not a blank surface.
    QCOMPARE(mainDlg->grab().toImage().pixelColor(mainDlg->width() - 2, mainDlg->height() / 2).rgb() & 0xFFFFFF,
             QColor(0x53, 0x53, 0x53).rgb() & 0xFFFFFF);
  }

  // Size and minimum are the outer size, the frame included.
  void outerSize() {
    QCOMPARE(mainDlg->frameGeometry().size(), QSize(900, 600));
    mainDlg->resize(300, 200);
    QTRY_COMPARE(mainDlg->frameGeometry().size(), QSize(900, 600));
    QCOMPARE(mainDlg->minimumSize() + (mainDlg->frameGeometry().size() - mainDlg->size()), QSize(900, 600));
  }

  void bars() {
    QCOMPARE(mainDlg->menuBar()->height(), 28);
    // Captions bold white; a disabled item (Start, with the server running)
    // shows its picture blended over the bar, green, not a grey silhouette.
    QToolButton *start = qobject_cast<QToolButton *>(mainDlg->TBXToolbar2->widgetForAction(mainDlg->tbiStartServer));
    QVERIFY(start && !start->isEnabled());
    QVERIFY(start->font().bold());
    const QImage button = start->grab().toImage();
    int green = 0;
    for (int y = 0; y < button.height(); ++y)
      for (int x = 0; x < button.width(); ++x) {
        const QColor c = button.pixelColor(x, y);
        green += c.green() > c.red() + 20 && c.green() > c.blue() + 20;
      }
    QVERIFY2(green >= 20, qPrintable(QString::number(green)));
  }

  // The toolbar's dock is 26 high: under the 28-pixel menu bar and a 4-pixel
  // gap the frames of both columns start at client y 58.
  void toolbarDock() {
    QCOMPARE(mainDlg->TBXToolbar2->height(), 26);
    const QImage client = clientOnScreen(mainDlg);
    const QColor window(0x53, 0x53, 0x53);
    const struct {
      QWidget *column;
      QColor top;
    } columns[] = {{mainDlg->LinePanel1, QColor(0x46, 0x46, 0x46)}, {mainDlg->lpView, Qt::black}};
    // Near the left edges: the view shows black bars beside the paused video.
    for (const auto &c : columns) {
      const int x = c.column->mapTo(mainDlg, QPoint(2, 0)).x();
      QCOMPARE(client.pixelColor(x, 57), window);
      QCOMPARE(client.pixelColor(x, 58), c.top);
    }
  }

  void libraryColumn() {
    using controls::TLinePanel;
    TLinePanel *column = mainDlg->LinePanel1, *inner = mainDlg->LinePanel3, *pane = mainDlg->LinePanel5;
    QCOMPARE(column->width(), 277);
    QCOMPARE(mainDlg->Label1->mapTo(column, QPoint(0, 0)), QPoint(5, 1));
    // Inside the column's one-pixel lines, under the 19-pixel header.
    QCOMPARE(inner->geometry(), QRect(1, 20, 275, column->height() - 21));
    // The pane and the tree 5 pixels inside, 4 pixels apart.
    QCOMPARE(pane->geometry(), QRect(5, inner->height() - 5 - 192, 265, 192));
    QCOMPARE(mainDlg->vstVideo->geometry(), QRect(5, 5, 265, pane->y() - 4 - 5));
    // The column's right line shows.
    const QImage columnShot = column->grab().toImage();
    QCOMPARE(columnShot.pixelColor(276, column->height() / 2), QColor(0x46, 0x46, 0x46));

    // The frame's mount, not its dark window, shows right of and below the
    // centred thumbnail (at 73, 12 in the pane).
    const QImage paneShot = pane->grab().toImage();
    QCOMPARE(mainDlg->imgThumbnail->pixmap().size(), QSize(120, 90));
    for (const QPoint &p : {QPoint(73 + 120, 57), QPoint(133, 12 + 90), QPoint(72, 57), QPoint(133, 11)})
      QVERIFY2(paneShot.pixelColor(p).lightness() > 200,
               qPrintable(QStringLiteral("%1,%2 %3").arg(p.x()).arg(p.y()).arg(paneShot.pixelColor(p).name())));
  }

  void tree() {
    QTreeWidget *tree = mainDlg->vstVideo;
    for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::NotHidden); *it; ++it)
      if (!(*it)->parent() || (*it)->parent()->isExpanded())
        QCOMPARE(tree->visualItemRect(*it).height(), 28);
    // The focused selection: yellow laid half over the white row.
    const QRect row = tree->visualItemRect(tree->currentItem());
    const QColor selected =
        tree->viewport()->grab().toImage().pixelColor(tree->viewport()->width() - 3, row.center().y());
    QCOMPARE(selected.red(), 255);
    QCOMPARE(selected.green(), 255);
    QVERIFY2(qAbs(selected.blue() - 127) <= 2, qPrintable(selected.name()));
    // The watermark lies faint enough under the node texts.
    const QImage ground = tree->palette().brush(QPalette::Base).texture().toImage();
    QVERIFY(!ground.isNull());
    const QColor darkest = testing::darkestPixel(ground);
    QVERIFY2(testing::contrastRatio(darkest, QColor(0x46, 0x46, 0x46)) >= 4.5, qPrintable(darkest.name()));
  }

  // The lines at their designed places; a line wider than its box in the
  // font at hand wraps inside the box above the buttons.
  void firstRunDialog() {
    TfirstDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    testing::saveRendering(dialog.grab().toImage(), shotName(QStringLiteral("velmora-get-started")));
    QCOMPARE(dialog.size(), QSize(492, 166));
    const struct {
      QLabel *label;
      QRect place;
    } lines[] = {{dialog.Label1, QRect(84, 16, 323, 24)}, {dialog.Label2, QRect(40, 56, 411, 24)}};
    for (const auto &line : lines) {
      QCOMPARE(line.label->pos(), line.place.topLeft());
      QCOMPARE(line.label->width(), line.place.width());
      const QFontMetrics metrics(line.label->font());
      const QRect needed = metrics.boundingRect(QRect(0, 0, line.place.width(), 1000),
                                                line.label->wordWrap() ? int(Qt::TextWordWrap) : 0, line.label->text());
      QVERIFY2(needed.width() <= line.place.width() && needed.height() <= line.label->height(),
               qPrintable(line.label->text()));
      QVERIFY(line.label->geometry().bottom() < dialog.btnYes->y());
    }
    // Each caption is one line in its box: white text inside the box, none
    // in the gap below it, none past its right edge.
    const QImage shot = dialog.grab().toImage();
    const auto white = [&shot](const QRect &area) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
          n += shot.pixelColor(x, y).lightness() > 200;
      return n;
    };
    const struct {
      QRect box, below;
    } captions[] = {{QRect(84, 16, 323, 24), QRect(0, 40, 492, 16)}, {QRect(40, 56, 411, 24), QRect(0, 80, 492, 24)}};
    for (const auto &caption : captions) {
      QVERIFY(white(caption.box) > 100);
      QCOMPARE(white(caption.below), 0);
      QCOMPARE(white(QRect(caption.box.right() + 1, caption.box.top(), 492 - caption.box.right() - 1, 24)), 0);
    }
  }

  // The dialogs and the main window stand centred on the desktop, the window
  // manager's frame included: also when first shown, before the frame is
  // known.
  void dialogsCentred_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("again");
    QTest::newRow("Get Started") << 0 << false;
    QTest::newRow("Get Started shown again") << 0 << true;
    QTest::newRow("About") << 1 << false;
    QTest::newRow("New Category") << 2 << false;
    QTest::newRow("New Video") << 3 << false;
    QTest::newRow("main window") << 4 << false;
  }

  void dialogsCentred() {
    QFETCH(int, kind);
    QFETCH(bool, again);
    std::unique_ptr<QWidget> owned;
    if (kind == 0)
      owned = std::make_unique<TfirstDlg>();
    else if (kind == 1)
      owned = std::make_unique<TaboutDlg>();
    else if (kind == 2)
      owned = std::make_unique<TnewCategoryDlg>(); // as the controller makes them, without owner
    else if (kind == 3)
      owned = std::make_unique<TnewVideoDlg>();
    QWidget *dialog = owned ? owned.get() : mainDlg;
    // The frame as the window system reports it, once the window manager
    // has framed the dialog.
    const auto frame = [dialog] { return dialog->windowHandle()->frameMargins(); };
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    if (again) {
      QTRY_VERIFY(!framed() || !frame().isNull());
      dialog->hide();
      QTRY_VERIFY(!dialog->windowHandle()->isExposed());
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog));
    }
    if (framed())
      QTRY_VERIFY(!frame().isNull());
    // To the pixel: on the even-sized test desktop the centre is exact.
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    const auto offCentre = [&] {
      const QRect outer = dialog->geometry().marginsAdded(frame());
      return QPoint(outer.x() - (desktop.x() + (desktop.width() - outer.width()) / 2),
                    outer.y() - (desktop.y() + (desktop.height() - outer.height()) / 2));
    };
    QTRY_VERIFY2(offCentre().isNull(),
                 qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre().x()).arg(offCentre().y())));
    // On the screen the dialog's own pixels stand at the centred place.
    const QSize outer = dialog->size().grownBy(frame());
    const QPoint client = desktop.topLeft() +
                          QPoint((desktop.width() - outer.width()) / 2 + frame().left(),
                                 (desktop.height() - outer.height()) / 2 + frame().top());
    const QImage own = dialog->grab().toImage();
    for (const QPoint &p : {QPoint(1, 1), QPoint(dialog->width() - 2, dialog->height() - 2)})
      QTRY_COMPARE_WITH_TIMEOUT(dialog->screen()->grabWindow(0).toImage().pixelColor(client + p), own.pixelColor(p), 10000);
  }

  // About's captions lie inside their designed boxes: the dialog with a
  // caption hidden differs from it only there.
  void aboutCaptions() {
    TaboutDlg about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    testing::saveRendering(about.grab().toImage(), shotName(QStringLiteral("velmora-about")));
    const struct {
      QLabel *label;
      QRect box;
    } captions[] = {{about.Label1, QRect(208, 152, 175, 18)}, {about.Label3, QRect(236, 216, 147, 18)}};
    for (const auto &caption : captions) {
      const QImage with = about.grab().toImage();
      caption.label->hide();
      const QImage without = about.grab().toImage();
      caption.label->show();
      int drawn = 0;
      for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
          if (with.pixel(x, y) != without.pixel(x, y)) {
            ++drawn;
            QVERIFY2(caption.box.contains(x, y), qPrintable(QStringLiteral("%1 drawn at %2,%3")
                                                                  .arg(caption.label->text()).arg(x).arg(y)));
          }
      QVERIFY(drawn > 50);
    }
  }

  // Modal dialogs have a dialog border: they ask the window manager to
  // offer closing them but neither minimising nor maximising them (a
  // minimised modal dialog would leave the main window blocked with nothing
  // on the screen).
  void dialogBorders_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"About", "Preference", "New Category", "New Video", "Get Started", "message box"})
      QTest::newRow(kind) << QString::fromLatin1(kind);
  }

  void dialogBorders() {
    QFETCH(QString, kind);
    testing::MotifHints hints;
    if (kind == "message box") {
      // One of the program's own, shown modal by the controller.
      ModalDriver driver;
      driver.expect<QMessageBox>([&](QMessageBox *box) {
        QTRY_VERIFY(box->isVisible());
        hints = testing::motifHints(box);
        box->accept();
      });
      gUIManager->ShowLocalIP();
      QCOMPARE(driver.pending(), 0);
    } else {
      std::unique_ptr<QDialog> dialog;
      if (kind == "About")
        dialog = std::make_unique<TaboutDlg>(mainDlg);
      else if (kind == "Preference")
        dialog = std::make_unique<TpreferenceDlg>(mainDlg);
      else if (kind == "New Category")
        dialog = std::make_unique<TnewCategoryDlg>();
      else if (kind == "New Video")
        dialog = std::make_unique<TnewVideoDlg>();
      else
        dialog = std::make_unique<TfirstDlg>();
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
      hints = testing::motifHints(dialog.get());
    }
    QVERIFY(hints.read);
    QVERIFY(hints.offers(testing::MotifHints::Close));
    QVERIFY2(!hints.offers(testing::MotifHints::Minimise), qPrintable(QString::number(hints.functions, 16)));
    QVERIFY2(!hints.offers(testing::MotifHints::Maximise), qPrintable(QString::number(hints.functions, 16)));
  }

  // The log pane's and New Video's comment scroll bars look like the library
  // tree's: arrows that stand out from their buttons, a thumb apart from its
  // groove.
  void scrollBarLooks_data() {
    QTest::addColumn<QString>("bar");
    QTest::newRow("log pane") << "log";
    QTest::newRow("New Video's comment") << "new-video-comment";
  }

  void scrollBarLooks() {
    QFETCH(QString, bar);
    if (gTreeManager->RootNode()->childCount() < 20)
      for (int i = 0; i < 20; ++i)
        gTreeManager->AddCategory({QStringLiteral("Category %1").arg(i), QString(), QStringLiteral("c%1").arg(i)});
    for (int i = 0; i < 40; ++i)
      gUIManager->AddLog(QStringLiteral("[127.0.0.1] GET /video.php?id=%1").arg(i));
    gUIManager->FlushLog();
    std::unique_ptr<TnewVideoDlg> dialog;
    QScrollBar *shown = mainDlg->moLog->verticalScrollBar(), *tree = mainDlg->vstVideo->verticalScrollBar();
    if (bar != "log") {
      dialog = std::make_unique<TnewVideoDlg>();
      QStringList lines;
      for (int i = 0; i < 40; ++i)
        lines << QStringLiteral("comment line %1").arg(i);
      dialog->etComment->setPlainText(lines.join('\n'));
      dialog->show();
      QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
      shown = dialog->etComment->verticalScrollBar();
    }
    QTRY_VERIFY(shown->maximum() > 0 && tree->isVisible() && tree->maximum() > 0);
    QApplication::processEvents();
    testing::saveRendering(shown->grab().toImage(), shotName(QStringLiteral("velmora-%1-scroll-bar").arg(bar)));
    testing::saveRendering(tree->grab().toImage(), shotName(QStringLiteral("velmora-tree-scroll-bar")));
    const ScrollBarLook look = lookOf(shown), treeLook = lookOf(tree);
    QVERIFY2(testing::contrastRatio(look.arrow, look.button) >= 3,
             qPrintable(look.arrow.name() + QLatin1Char(' ') + look.button.name()));
    const struct {
      const char *part;
      QColor shown, tree;
    } parts[] = {{"button", look.button, treeLook.button},
                 {"arrow", look.arrow, treeLook.arrow},
                 {"thumb", look.thumb, treeLook.thumb},
                 {"groove", look.groove, treeLook.groove}};
    for (const auto &part : parts)
      QVERIFY2(near(part.shown, part.tree),
               qPrintable(QStringLiteral("%1: %2 against %3").arg(part.part, part.shown.name(), part.tree.name())));
  }

  // The watermark stays in the tree's bottom-left corner while the rows
  // scroll over it: what the screen shows after a scroll is what the tree
  // paints afresh, not pieces of the picture shifted with the rows.
  void treeWatermarkStatic() {
    QTreeWidget *tree = mainDlg->vstVideo;
    QScrollBar *bar = tree->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 2);
    bar->setValue(0);
    QWidget *port = tree->viewport();
    for (const int value : {1, 2, bar->maximum()}) {
      bar->setValue(value);
      const QPoint at = port->mapToGlobal(QPoint(0, 0));
      QImage shown;
      int differing = 0;
      // The screen shows the scroll once the server has drawn it.
      (void)QTest::qWaitFor([&] {
        shown = port->screen()->grabWindow(0, at.x(), at.y(), port->width(), port->height()).toImage();
        const QImage painted = port->grab().toImage();
        differing = 0;
        for (int y = 0; y < port->height(); ++y)
          for (int x = 0; x < port->width(); ++x)
            differing += shown.pixel(x, y) != painted.pixel(x, y);
        return differing == 0;
      }, 10000);
      if (value == bar->maximum())
        testing::saveRendering(shown, shotName(QStringLiteral("velmora-tree-scrolled")));
      QVERIFY2(differing == 0, qPrintable(QStringLiteral("scrolled to %1: %2 pixels differ").arg(value).arg(differing)));
    }
  }

  void splash() {
    TsplashDlg splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    testing::saveRendering(splash.grab().toImage(), shotName(QStringLiteral("velmora-splash")));
    QCOMPARE(splash.size(), QSize(306, 471));
  }

  void cleanupTestCase() { delete mainDlg; }

private:
  QTemporaryDir dir_;
};

QTEST_MAIN(TestShellScreenshot)
#include "tst_shellscreenshot.moc"
