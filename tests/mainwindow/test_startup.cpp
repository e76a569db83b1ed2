/*
 * Checks two startup helpers on their own: createConnection opens the default SQL connection on
 * database.db in the current directory, and installQtTranslations makes Qt's built-in dialogs show
 * Chinese text.
 */
#include "mainwindow/startup.h"

#include "testsupport.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void databaseCreatedInWorkingDirectory();
    void qtDialogsInChinese();
};

void TestStartup::databaseCreatedInWorkingDirectory()
{
    // A fresh work directory, so the database file cannot already exist.
    TestSupport::ScopedWorkDir dir;
    QVERIFY(!QFile::exists(QStringLiteral("database.db")));
    QVERIFY(createConnection());
    QSqlDatabase db = QSqlDatabase::database();
    QVERIFY(db.isOpen());
    QCOMPARE(db.databaseName(), QStringLiteral("database.db"));
    QCOMPARE(db.userName(), QStringLiteral("ornvale"));
    QSqlQuery query;
    // A write succeeds, and the file is then found in the scoped directory.
    QVERIFY(query.exec(QStringLiteral("CREATE TABLE probe (x INTEGER)")));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("database.db"))));
    db.close();
}

// Qt's own dialogs speak Chinese: the file dialog's labels and the message box's buttons.
void TestStartup::qtDialogsInChinese()
{
    QVERIFY(installQtTranslations());
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("x"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QFileDialog dialog(nullptr, QStringLiteral("打开"));
    // Only Qt's widget-based dialog has a lookInLabel child; a native dialog would not.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const auto labels = dialog.findChildren<QLabel *>(QStringLiteral("lookInLabel"));
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.first()->text(), QStringLiteral("查找范围："));
}

QTEST_MAIN(TestStartup)
#include "test_startup.moc"
