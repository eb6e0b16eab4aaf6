#pragma once
// Drives the modal windows that a test opens through the program's own
// controls. Each expected window, in order, gets a handler that looks at it
// and ends it; a handler may open further modal windows, which the driver
// handles meanwhile. A modal window that nobody expected is recorded and
// closed, so a test can never hang on one.

#include <QApplication>
#include <QDialog>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <deque>
#include <functional>

class ModalDriver : public QObject {
public:
  ModalDriver() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start();
  }

  // The next modal window must be a W; handler looks at it and ends it.
  template <class W> void expect(std::function<void(W *)> handler) {
    queue_.push_back([handler](QWidget *widget) {
      W *window = qobject_cast<W *>(widget);
      if (!window)
        return false;
      handler(window);
      return true;
    });
  }

  // Expected windows that have not shown yet.
  int pending() const { return int(queue_.size()); }
  // Descriptions of the windows that showed without being expected.
  QStringList unexpected;
  // Handled and unexpected windows, in the order they showed.
  int shown = 0;

  // ---- ways to end the common windows

  // Types the names (absolute paths) into a file dialog and confirms it.
  static void choose(QFileDialog *dialog, const QStringList &paths) {
    QStringList quoted;
    for (const QString &path : paths)
      quoted << (paths.size() > 1 ? QLatin1Char('"') + path + QLatin1Char('"') : path);
    if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
      edit->setText(quoted.join(QLatin1Char(' ')));
    static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own accept, reached virtually
  }
  // Clicks the files (absolute paths, all in one folder) in a file dialog's
  // list, the second and later with Ctrl held, and confirms with Enter. A
  // dialog that stays open is cancelled.
  static void pick(QFileDialog *dialog, const QStringList &paths) {
    dialog->setDirectory(QFileInfo(paths.first()).path());
    dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dialog, 60000));
    QAbstractItemView *view = nullptr; // the list or the detail view, whichever shows
    for (QAbstractItemView *candidate : dialog->findChildren<QAbstractItemView *>())
      if (candidate->isVisible() && (candidate->objectName() == QLatin1String("listView") ||
                                     candidate->objectName() == QLatin1String("treeView")))
        view = candidate;
    QVERIFY(view);
    for (int i = 0; i < paths.size(); ++i) {
      QModelIndex found;
      // The folder is read in the background.
      QTRY_VERIFY((found = rowOf(view, paths[i])).isValid());
      view->scrollTo(found);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, i == 0 ? Qt::NoModifier : Qt::ControlModifier,
                        view->visualRect(found).center());
    }
    QTest::keyClick(view, Qt::Key_Return);
    if (dialog->isVisible())
      dialog->reject();
  }
  // Confirms a folder dialog with the given folder.
  static void chooseFolder(QFileDialog *dialog, const QString &folder) {
    dialog->setDirectory(folder);
    static_cast<QDialog *>(dialog)->accept();
  }
  static void reject(QDialog *dialog) { dialog->reject(); }

  // What a message box showed.
  struct Message {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
  };
  static Message read(QMessageBox *box) { return {box->windowTitle(), box->text(), box->icon()}; }

private:
  static QModelIndex rowOf(const QAbstractItemView *view, const QString &path) {
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
      const QModelIndex index = model->index(row, 0, view->rootIndex());
      if (index.data(QFileSystemModel::FilePathRole).toString() == path)
        return index;
    }
    return {};
  }

  void poll() {
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
      return;
    for (const QPointer<QWidget> &seen : std::as_const(seen_))
      if (seen == modal)
        return;
    seen_.append(modal);
    modal->installEventFilter(this);
    ++shown;
    if (!queue_.empty()) {
      auto handler = std::move(queue_.front());
      queue_.pop_front();
      // Run from an event of its own: a timer does not fire again while its
      // slot runs, and the handler may open further modal windows.
      QPointer<QWidget> window(modal);
      QTimer::singleShot(0, this, [this, handler, window] {
        if (window && !handler(window))
          refuse(window);
      });
      return;
    }
    refuse(modal);
  }

  // A window the program hid after it was seen is another showing when it
  // comes back (some dialogs are kept from one use to the next), even when it
  // comes back before the driver looks again. Minimised by the window manager
  // (a spontaneous hide), it is the same showing.
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (event->type() == QEvent::Hide && !event->spontaneous() && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->isWindow()) {
      seen_.removeAll(static_cast<QWidget *>(watched));
      watched->removeEventFilter(this);
    }
    return false;
  }

  void refuse(QWidget *modal) {
    unexpected << QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(modal->metaObject()->className()),
                                                  modal->windowTitle());
    if (auto *box = qobject_cast<QMessageBox *>(modal))
      unexpected.last() += QStringLiteral(": ") + box->text();
    if (auto *dialog = qobject_cast<QDialog *>(modal))
      dialog->reject();
    else
      modal->close();
  }

  QTimer timer_;
  std::deque<std::function<bool(QWidget *)>> queue_;
  QList<QPointer<QWidget>> seen_;
};
