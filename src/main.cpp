/*
 * Starts the application. High-DPI handling is set before the QApplication is created, since Qt
 * reads it at construction. The log file, the termination handler and the translations are then
 * installed. When createConnection fails, the application is destroyed and -1 is returned.
 * Otherwise a style is chosen and the event loop runs with the main window.
 */
#include "mainwindow/mainwindow.h"
#include "mainwindow/startup.h"
#include "platform/applogfile.h"

#include <QApplication>
#include <QStyleFactory>

#include <exception>
#include <memory>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);

    // Every log line names where it came from.
    qSetMessagePattern(
        QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} %{type} %{file}:%{line} %{function}: %{message}"));

    auto app = std::make_unique<QApplication>(argc, argv);
    AppLogFile::install(AppLogFile::defaultPath());
    std::set_terminate(unhandledExceptionHandler);
    installQtTranslations();

    if (!createConnection()) {
        app.reset();
        return -1;
    }

    // The last style the platform offers, whatever its default is.
    const QStringList styles = QStyleFactory::keys();
    if (!styles.isEmpty())
        QApplication::setStyle(QStyleFactory::create(styles.last()));

    int result = 0;
    {
        // The window sits in its own block so it is destroyed before the application object it
        // depends on.
        MainWindow window;
        result = app->exec();
    }
    return result;
}
