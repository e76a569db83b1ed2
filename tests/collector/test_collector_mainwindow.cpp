// kestrel-collector into the real main window: a capture written by python-can becomes monitor rows
// of both channels, and its channel-0 frames reach the simulated ECU's features.
#include "mainwindow/canmonitormodel.h"
#include "mainwindow/canmonitortable.h"
#include "mainwindow/mainwindow.h"
#include "modules/ecufeaturemodules/ecufeatureassemble.h"
#include "testsupport.h"

#include <QCheckBox>
#include <QProcess>
#include <QtTest>

class TestCollectorMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void captureReachesMonitorsAndFeatures_data();
    void captureReachesMonitorsAndFeatures();
};

void TestCollectorMainWindow::captureReachesMonitorsAndFeatures_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("BLF") << QStringLiteral("blf");
    QTest::newRow("ASC") << QStringLiteral("asc");
}

void TestCollectorMainWindow::captureReachesMonitorsAndFeatures()
{
    QFETCH(QString, suffix);
    TestSupport::ScopedWorkDir work;
    // A socket of this test's own: other tests run windows at the same time.
    const QString server = QStringLiteral("kestrel-window-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(suffix);
    qputenv("KESTREL_COLLECTOR_SERVER", server.toUtf8());
    MainWindow window;
    auto *monitor = window.findChild<QCheckBox *>(QStringLiteral("canMonitorCheckBox"));
    QVERIFY(monitor->isEnabled());
    monitor->click();
    QVERIFY(monitor->isChecked());
    window.ecuFeatureAssemble()->findChild<QCheckBox *>(QStringLiteral("otaFuncCheckBox"))->click();

    const QString capture = work.filePath(QStringLiteral("drive.") + suffix);
    QProcess python;
    python.start(TestSupport::debianPython(), {QStringLiteral(KESTREL_TEST_SOURCE_DIR "/window_capture.py"), capture});
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);

    QProcess collector;
    collector.start(QStringLiteral(KESTREL_COLLECTOR), {QStringLiteral("--fast"), QStringLiteral("--server"), server, capture});
    QVERIFY(collector.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(collector.state(), QProcess::NotRunning, 30000);
    QCOMPARE(collector.exitCode(), 0);

    // Channel 1: the ten frames. Channel 0: eleven received frames and the OTA server's answer to the
    // session request (sent while the bus is stopped: the row still shows what the ECU answered).
    CanMonitorModel *can0 = window.monitorTable(0)->model();
    CanMonitorModel *can1 = window.monitorTable(1)->model();
    QTRY_COMPARE_WITH_TIMEOUT(can1->rowCount(), 10, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(can0->rowCount(), 12, 5000);
    QCOMPARE(can1->index(9, 3).data().toString(), QStringLiteral("0x18FEF109"));
    QCOMPARE(can1->index(9, 7).data().toString(), QStringLiteral("09 01 03 04 05 06 07 08 "));
    QCOMPARE(can0->index(10, 3).data().toString(), QStringLiteral("0x18DAF4F9"));
    QCOMPARE(can0->index(11, 2).data().toString(), QStringLiteral("发送"));
    QCOMPARE(can0->index(11, 3).data().toString(), QStringLiteral("0x18DAF9F4"));
    QCOMPARE(can0->index(11, 7).data().toString().left(20), QStringLiteral("06 50 03 00 32 01 F4"));
    qunsetenv("KESTREL_COLLECTOR_SERVER");
}

QTEST_MAIN(TestCollectorMainWindow)
#include "test_collector_mainwindow.moc"
