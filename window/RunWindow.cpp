#include "window/RunWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "window/MainRateForm.h"

namespace {

const char* const kNoDisplayAdvice = "; --headless or --once run without one";

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The platform plugin Qt is asked for: "-platform NAME" on the command line, else
// QT_QPA_PLATFORM (a list separated by ";"); empty when none is named.
QStringList askedPlatforms(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-platform") return {QString::fromLocal8Bit(argv[i + 1])};
    return QString::fromLocal8Bit(env("QT_QPA_PLATFORM")).split(';', Qt::SkipEmptyParts);
}

bool pluginInstalled(const QString& name) {
    QStringList folders;
    for (const QString& dir : QString::fromLocal8Bit(env("QT_QPA_PLATFORM_PLUGIN_PATH")).split(':', Qt::SkipEmptyParts))
        folders << dir;
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms";
    for (const QString& dir : folders)
        if (std::filesystem::exists((dir + "/libq" + name + ".so").toStdString())) return true;
    return false;
}

// Why no window can be opened, or empty when a platform looks usable. Qt itself ends the
// program (abort) when its platform cannot start, so the plain cases are told first.
std::string whyNoWindow(int argc, char** argv) {
    const bool x11 = !env("DISPLAY").empty();
    const bool wayland = !env("WAYLAND_DISPLAY").empty();
    const QStringList asked = askedPlatforms(argc, argv);
    if (asked.isEmpty()) return x11 || wayland ? "" : "no display (DISPLAY is not set)";
    std::string why;
    for (QString name : asked) {
        name = name.section(':', 0, 0);   // "offscreen:fontengine=..." names offscreen
        if (!pluginInstalled(name)) {
            why = "no window platform \"" + name.toStdString() + "\" installed";
        } else if (name == "xcb" && !x11) {
            why = "no display (DISPLAY is not set)";
        } else if (name.startsWith("wayland") && !wayland) {
            why = "no display (WAYLAND_DISPLAY is not set)";
        } else {
            return "";
        }
    }
    return why;
}

// A platform that fails while the application starts makes Qt report a fatal message and
// abort; the program says it in one line and ends with status 1 instead. Qt's other messages
// of that stretch are held back and passed on once the start succeeded.
bool g_starting = false;
QtMessageHandler g_previous = nullptr;
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::vector<HeldMessage>* g_held = nullptr;

void startupMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_starting && type == QtFatalMsg) {
        // Qt's own text advises reinstalling; what failed is reaching the display.
        const std::string display = env("WAYLAND_DISPLAY").empty() ? "DISPLAY=" + env("DISPLAY")
                                                                    : "WAYLAND_DISPLAY=" + env("WAYLAND_DISPLAY");
        std::fprintf(stderr, "tsbids: the window cannot be opened: no display could be reached (%s)%s\n",
                     display.c_str(), kNoDisplayAdvice);
        std::fflush(stderr);
        ::_exit(1);
    }
    if (g_starting && g_held) {
        g_held->push_back({type, text});
        return;
    }
    if (g_previous) g_previous(type, context, text);
}

}  // namespace

int RunWindow(int argc, char** argv, const std::string& exeDir) {
    const std::string why = whyNoWindow(argc, argv);
    if (!why.empty()) {
        std::fprintf(stderr, "tsbids: the window cannot be opened: %s%s\n", why.c_str(), kNoDisplayAdvice);
        return 1;
    }
    std::vector<HeldMessage> held;
    g_held = &held;
    g_starting = true;
    g_previous = qInstallMessageHandler(startupMessages);
    QApplication app(argc, argv);
    g_starting = false;
    g_held = nullptr;
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& m : held) {
        const QByteArray text = m.text.toLocal8Bit();
        if (m.type == QtDebugMsg) qDebug("%s", text.constData());
        else if (m.type == QtInfoMsg) qInfo("%s", text.constData());
        else qWarning("%s", text.constData());
    }

    QApplication::setApplicationName("Tessaly System");
    // The window hides into the tray; only a real close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    TMainRateForm form(exeDir);   // start-up, with its message boxes
    if (form.Closed()) return 0;

    // A client area of 328 x 346 between the menu and the status line, or what the pages
    // need at the least, centred on the screen.
    const int menuHeight = form.menuBar()->sizeHint().height();
    const int statusHeight = form.statusBar()->sizeHint().height();
    form.resize(QSize(328, 346 + menuHeight + statusHeight).expandedTo(form.minimumSizeHint()));
    if (QScreen* screen = form.screen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    return QApplication::exec();
}
