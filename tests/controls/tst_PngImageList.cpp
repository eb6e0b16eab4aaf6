// The PNG picture of a toolbar item in each state: plain while enabled, the
// same picture half transparent while disabled, never the style's grey.
#include "PngImageList.h"

#include <QToolBar>
#include <QToolButton>
#include <QtTest>

using namespace controls;

namespace {

const QColor kPicture(0xD8, 0x2E, 0x2E);

// A 16 x 16 picture: an opaque square with a transparent one-pixel rim.
QImage picture() {
  QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  for (int y = 1; y < 15; ++y)
    for (int x = 1; x < 15; ++x)
      image.setPixelColor(x, y, kPicture);
  return image;
}

int countNear(const QImage &image, const QColor &colour) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (qAbs(c.red() - colour.red()) <= 3 && qAbs(c.green() - colour.green()) <= 3 &&
          qAbs(c.blue() - colour.blue()) <= 3)
        ++n;
    }
  return n;
}

QColor over(const QColor &top, double opacity, const QColor &ground) {
  auto mix = [&](int a, int b) { return int(a * opacity + b * (1 - opacity) + 0.5); };
  return QColor(mix(top.red(), ground.red()), mix(top.green(), ground.green()), mix(top.blue(), ground.blue()));
}

} // namespace

class TestPngImageList : public QObject {
  Q_OBJECT

private slots:
  void iconStates_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("alpha");
    QTest::newRow("normal") << int(QIcon::Normal) << 255;
    QTest::newRow("hover") << int(QIcon::Active) << 255;
    QTest::newRow("selected") << int(QIcon::Selected) << 255;
    QTest::newRow("disabled") << int(QIcon::Disabled) << 127;
  }
  void iconStates() {
    QFETCH(int, mode);
    QFETCH(int, alpha);
    const QImage shown = PngIcon(picture()).pixmap(QSize(16, 16), QIcon::Mode(mode)).toImage();
    QCOMPARE(shown.size(), QSize(16, 16));
    // The picture's own colour at the given opacity; the rim stays clear.
    const QColor middle = shown.pixelColor(8, 8);
    QCOMPARE(middle.alpha(), alpha);
    QVERIFY2(qAbs(middle.red() - kPicture.red()) <= 2 && qAbs(middle.green() - kPicture.green()) <= 2 &&
                 qAbs(middle.blue() - kPicture.blue()) <= 2,
             qPrintable(middle.name()));
    QCOMPARE(shown.pixelColor(0, 0).alpha(), 0);
  }

  // A disabled toolbar button shows the picture blended over the bar, not a
  // grey silhouette; enabled, it shows it plainly.
  void toolbarButton_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << true;
    QTest::newRow("disabled") << false;
  }
  void toolbarButton() {
    QFETCH(bool, enabled);
    const QColor ground(0x53, 0x53, 0x53);
    QToolBar bar;
    bar.setStyleSheet(QStringLiteral("QToolBar { background: #535353; border: none; }"
                                     "QToolButton { border: none; background: #535353; }"));
    bar.setIconSize(QSize(16, 16));
    QAction *action = bar.addAction(PngIcon(picture()), QString());
    action->setEnabled(enabled);
    bar.resize(60, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto *button = qobject_cast<QToolButton *>(bar.widgetForAction(action));
    QVERIFY(button);
    const QImage shown = button->grab().toImage();
    const QColor expected = enabled ? kPicture : over(kPicture, 127 / 255.0, ground);
    QCOMPARE(countNear(shown, expected), 14 * 14);
  }
};

QTEST_MAIN(TestPngImageList)
#include "tst_PngImageList.moc"
