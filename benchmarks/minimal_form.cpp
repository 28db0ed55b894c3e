// The least a Qt program must do to show the same form: the reference that the
// tool's start-up is measured against. It loads gui/main_window.ui from the
// folder given as its argument, shows it, and says "shown" at the first turn
// of the event loop, as the start-up probe does.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QUiLoader>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QFile form(QDir(QString::fromLocal8Bit(argc > 1 ? argv[1] : "."))
                   .filePath(QStringLiteral("gui/main_window.ui")));
    if (!form.open(QIODevice::ReadOnly))
        return 1;
    QUiLoader loader;
    std::unique_ptr<QWidget> window(loader.load(&form));
    if (!window)
        return 1;
    window->show();
    QTimer::singleShot(0, window.get(), [] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        _exit(0);
    });
    return QApplication::exec();
}
