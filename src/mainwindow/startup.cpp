/*
 * Start-up helpers that open the program's default SQLite connection, install Qt's own Chinese
 * translations, and log the exception being handled when the last-chance handler runs.
 */
#include "mainwindow/startup.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTranslator>

#include <exception>

namespace
{
const QString DatabaseDriver = QStringLiteral("QSQLITE");
const QString DatabaseName = QStringLiteral("database.db");
const QString DatabaseOptions = QStringLiteral("QSQLITE_CREATE_KEY");
const QString DatabaseUser = QStringLiteral("ornvale");
const QString DatabasePassword = QStringLiteral("kbt739215");
const QString QtTranslations = QStringLiteral("qt_zh_CN");
} // namespace

bool createConnection()
{
    // With no connection name given, addDatabase registers the default connection, which later
    // database() calls and queries without a connection name use.
    QSqlDatabase db = QSqlDatabase::addDatabase(DatabaseDriver);
    db.setDatabaseName(DatabaseName);
    db.setConnectOptions(DatabaseOptions);
    db.setUserName(DatabaseUser);
    db.setPassword(DatabasePassword);
    if (db.open())
        return true;
    // Shown without a parent window; the text combines the database file name with the driver's
    // error.
    QMessageBox::warning(nullptr, QStringLiteral("数据库"),
                         QStringLiteral("打开 %1-%2 数据库失败").arg(DatabaseName, db.lastError().text()),
                         QMessageBox::Ok);
    return false;
}

bool installQtTranslations()
{
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    // Parented to the application object so a loaded translator lives as long as the application;
    // on failure it is deleted at once.
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QtTranslations, folder)) {
        qWarning() << "Qt's Chinese translations not found in" << folder << "(Debian: qttranslations5-l10n)";
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

void unhandledExceptionHandler()
{
    const std::exception_ptr current = std::current_exception();
    // Called with no exception in flight, there is nothing to report.
    if (!current)
        return;
    try {
        // Rethrowing is the only way to reach the exception's type; anything not derived from
        // std::exception is swallowed without a log line.
        std::rethrow_exception(current);
    } catch (const std::exception &e) {
        qDebug() << "Unhandled exception occurred:" << e.what();
    } catch (...) {
    }
}
