#include "app/gui/RunWindow.h"

#include <QApplication>
#include <QMenuBar>
#include <QScreen>

#include "app/gui/MainRateForm.h"

int RunWindow(int argc, char** argv, const std::string& exeDir) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly System");
    // The window hides into the tray; only a real close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TMainRateForm form(exeDir);   // start-up, with its message boxes
    if (form.Closed()) return 0;

    // A client area of 328 x 346 below the menu, or what the pages need at the least,
    // centred on the screen.
    const int menuHeight = form.menuBar()->sizeHint().height();
    form.resize(QSize(328, 346 + menuHeight).expandedTo(form.minimumSizeHint()));
    if (QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return QApplication::exec();
}
