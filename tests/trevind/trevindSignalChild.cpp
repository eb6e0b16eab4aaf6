// The converter as the signal tests run it: its main window and controller,
// one file converting. The program folder (with the encoder and the presets)
// is the first argument, the input the second; a third argument "box" opens a
// message box over the window once the encoder runs, "hang" makes the
// shutdown hang once the loop has ended (it says so by the file "ending" in
// the program folder).
#include "command.h"
#include "itemList.h"
#include "mainForm.h"
#include "treeManager.h"
#include "uihook.h"
#include "_consts.h"

#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3)
    return 2;
  trevind::setAppFolder(QString::fromLocal8Bit(argv[1]));
  trevind::TApplication app(argc, argv);
  const bool box = argc > 3 && qstrcmp(argv[3], "box") == 0;
  mainDlg = new TmainDlg;
  mainDlg->show();
  mainDlg->VirtualStringTree1->List()->AddNode({QString::fromLocal8Bit(argv[2]), 0, trevind::gAppFolder + "out/"});
  mainDlg->UIHook()->StartConversion();
  if (box)
    QTimer::singleShot(0, mainDlg, [] { QMessageBox::information(mainDlg, "trevind", "over the window"); });
  const int code = QApplication::exec();
  if (argc > 3 && qstrcmp(argv[3], "hang") == 0) {
    QFile ending(trevind::gAppFolder + "ending");
    if (!ending.open(QIODevice::WriteOnly))
      return 3;
    ending.close();
    for (;;)
      ::pause();
  }
  delete mainDlg;
  return code;
}
