#include "mainwindow/startup.h"

#include "testsupport.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void databaseCreatedInWorkingDirectory();
};

void TestStartup::databaseCreatedInWorkingDirectory()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(!QFile::exists(QStringLiteral("database.db")));
    QVERIFY(createConnection());
    QSqlDatabase db = QSqlDatabase::database();
    QVERIFY(db.isOpen());
    QCOMPARE(db.databaseName(), QStringLiteral("database.db"));
    QCOMPARE(db.userName(), QStringLiteral("ornvale"));
    QSqlQuery query;
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE probe (x INTEGER)")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("database.db"))));
    db.close();
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
