#include "app/gui/RunWindow.h"

#include <QApplication>
#include <QScreen>

#include "app/gui/MainRateForm.h"

int RunWindow(int argc, char** argv, const std::string& exeDir) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Tessaly System");
    // The window hides into the tray; only a real close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TMainRateForm form(exeDir);   // start-up, with its message boxes
    if (form.Closed()) return 0;

    // Client area of at least 328 x 346 below the menu, centred on the screen.
    form.adjustSize();
    const QSize client = form.centralWidget()->size().expandedTo(QSize(328, 346));
    form.resize(form.size() + (client - form.centralWidget()->size()));
    if (QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return QApplication::exec();
}
