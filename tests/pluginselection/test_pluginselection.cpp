// "插件选择": the driver libraries of subjoindlls newest first with their entry texts, the buttons, and
// replacing the adapter's driver with a listed library (the loopback ControlCAN library stands in).

#include "../monitor/modalboxcatcher.h"
#include "can/canbusdevice.h"
#include "can/controlcanlibrary.h"
#include "modules/pluginselection/pluginselection.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace
{

void makeFile(const QString &path, int size, const QDateTime &modified)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
    // The file is closed before its time is set, so the write is flushed first and cannot move the
    // modification time again afterwards.
    f.close();
    // setFileTime needs an open file, hence the reopen.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class TestPluginSelection : public QObject
{
    Q_OBJECT

private slots:
    void listsDriverLibrariesNewestFirst();
    void buttonsCloseWithTheirResult();
    void updateReplacesTheDriver();
    void unusableDriverIsRefusedAndTheOldOneStays();
};

void TestPluginSelection::listsDriverLibrariesNewestFirst()
{
    TestSupport::ScopedWorkDir dir;
    QDir().mkpath(QStringLiteral("subjoindlls"));
    const QDateTime base(QDate(2024, 3, 1), QTime(9, 30));
    const QString suffix = PluginSelection::librarySuffix();
    // Five files are written, plus a link. readme.txt has the wrong suffix, and upper.* has the
    // suffix only in another case. The link points at new.*. None of those three should be listed,
    // while the hidden file should.
    makeFile(QStringLiteral("subjoindlls/old.") + suffix, 1499, base);
    makeFile(QStringLiteral("subjoindlls/new.") + suffix, 1500, base.addDays(2));
    makeFile(QStringLiteral("subjoindlls/.hidden.") + suffix, 999, base.addDays(1));
    makeFile(QStringLiteral("subjoindlls/readme.txt"), 10, base.addDays(3));
    makeFile(QStringLiteral("subjoindlls/upper.") + suffix.toUpper(), 10,
             base.addDays(3)); // not exactly the suffix
    QVERIFY(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("subjoindlls/new.") + suffix),
                        QStringLiteral("subjoindlls/link.") + suffix));

    PluginSelection dialog(QStringLiteral("subjoindlls"));
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("listWidget"));
    QVERIFY(list);
    // Only new, .hidden and old remain. They are ordered by modification time newest first: two
    // days after the base, one day after, then the base time.
    QCOMPARE(list->count(), 3);
    // The expected texts imply sizes rounded to the nearest thousand bytes, halves up: 1500 shows
    // as 2 KB, while 1499 and 999 both show as 1 KB.
    QCOMPARE(list->item(0)->text(), QStringLiteral("new.%1  (2024-03-03T09:30  2 KB)").arg(suffix));
    QCOMPARE(list->item(1)->text(), QStringLiteral(".hidden.%1  (2024-03-02T09:30  1 KB)").arg(suffix));
    QCOMPARE(list->item(2)->text(), QStringLiteral("old.%1  (2024-03-01T09:30  1 KB)").arg(suffix));
    // Each entry keeps the library's absolute path under PathRole, separate from the text shown.
    QCOMPARE(list->item(0)->data(PluginSelection::PathRole).toString(),
             QDir::current().absoluteFilePath(QStringLiteral("subjoindlls/new.") + suffix));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("插件选择"));
}

void TestPluginSelection::buttonsCloseWithTheirResult()
{
    TestSupport::ScopedWorkDir dir;
    QDir().mkpath(QStringLiteral("subjoindlls"));
    makeFile(QStringLiteral("subjoindlls/a.") + PluginSelection::librarySuffix(), 10,
             QDateTime::currentDateTime());
    PluginSelection dialog(QStringLiteral("subjoindlls"));
    QSignalSpy selected(&dialog, &PluginSelection::selectedPlugin);
    auto *list = dialog.findChild<QListWidget *>(QStringLiteral("listWidget"));
    auto *update = dialog.findChild<QPushButton *>(QStringLiteral("updateButton"));
    auto *cancel = dialog.findChild<QPushButton *>(QStringLiteral("cancelButton"));
    QCOMPARE(update->text(), QStringLiteral("更新"));
    QCOMPARE(cancel->text(), QStringLiteral("取消"));

    // A button click closes the dialog, so it is shown again before each case.
    dialog.show();
    list->setCurrentRow(-1);
    // With no row chosen, update gives result 0 and emits no selectedPlugin signal.
    update->click(); // nothing chosen
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(selected.size(), 0);

    dialog.show();
    list->setCurrentRow(0);
    update->click();
    // With a row chosen, update accepts the dialog (result 1) and emits the selected library's
    // path once.
    QCOMPARE(dialog.result(), 1);
    QCOMPARE(selected.size(), 1);
    QVERIFY(selected.at(0).at(0).toString().endsWith(QStringLiteral("/subjoindlls/a.") +
                                                     PluginSelection::librarySuffix()));

    dialog.show();
    list->setCurrentRow(0);
    // Cancel rejects with result 0 even though a row is chosen, and the signal count stays at one.
    cancel->click();
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(selected.size(), 1);
}

void TestPluginSelection::updateReplacesTheDriver()
{
    TestSupport::ScopedWorkDir dir;
    QDir().mkpath(QStringLiteral("subjoindlls"));
    const QString candidate = dir.filePath(QStringLiteral("subjoindlls/libcontrolcan-2024.so"));
    QVERIFY(QFile::copy(QStringLiteral(LOOPBACK_LIBRARY), candidate));
    CanBusDevice device(QString::fromLatin1(PluginSelection::DriverPath));
    // Nothing exists yet at the driver path, so opening the adapter must fail before the update.
    QVERIFY(!device.open(CanBusDevice::ControlCanType, 0)); // no driver yet

    ModalBoxCatcher boxes;
    // The zero-delay timer runs only once an event loop turns, so the sweep happens while
    // updateDriver is under way, after its result box is up.
    QTimer::singleShot(0, &boxes, [&] { boxes.sweep(); });
    QVERIFY(PluginSelection::updateDriver(&device, candidate, nullptr));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("插件更新")});
    QCOMPARE(boxes.texts, QStringList{QStringLiteral("更新成功：已使用%1").arg(candidate)});
    // A successful update leaves the candidate's code at the platform form of the fixed driver
    // path, and the adapter then opens with it.
    QVERIFY(QFile::exists(ControlCanDevice::platformPath(QString::fromLatin1(PluginSelection::DriverPath))));
    QVERIFY2(device.open(CanBusDevice::ControlCanType, 0), qPrintable(device.errorString()));
    device.close();
}

void TestPluginSelection::unusableDriverIsRefusedAndTheOldOneStays()
{
    TestSupport::ScopedWorkDir dir;
    const QString driver = ControlCanDevice::platformPath(QString::fromLatin1(PluginSelection::DriverPath));
    // The loopback library is placed as the working driver first, so the test can show that a
    // failed update leaves it in place.
    QVERIFY(QFile::copy(QStringLiteral(LOOPBACK_LIBRARY), driver));
    QDir().mkpath(QStringLiteral("subjoindlls"));
    const QString candidate = dir.filePath(QStringLiteral("subjoindlls/libcontrolcan-broken.so"));
    QVERIFY(QFile::copy(QStringLiteral(NORECEIVE_LIBRARY), candidate));

    CanBusDevice device(QString::fromLatin1(PluginSelection::DriverPath));
    QVERIFY2(device.open(CanBusDevice::ControlCanType, 0), qPrintable(device.errorString()));
    ModalBoxCatcher boxes;
    // The candidate is refused with one box. Its text starts with the failure prefix and the
    // candidate path, and it mentions VCI_Receive.
    QVERIFY(!PluginSelection::updateDriver(&device, candidate, nullptr));
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("插件更新")});
    QVERIFY(boxes.texts.value(0).startsWith(QStringLiteral("更新失败：%1").arg(candidate)));
    QVERIFY(boxes.texts.value(0).contains(QStringLiteral("VCI_Receive")));
    QVERIFY(!device.isOpen()); // unloading closed the adapter
    // Reopening succeeds, so the earlier driver file was neither replaced nor removed by the
    // refused update.
    QVERIFY2(device.open(CanBusDevice::ControlCanType, 0), qPrintable(device.errorString())); // old driver
    device.close();
}

QTEST_MAIN(TestPluginSelection)
#include "test_pluginselection.moc"
