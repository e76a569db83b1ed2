// Plug-ins loaded by file name from "./plugins": the host of the main window with every kind, a missing
// updater, the real log manager's control window and the real updater's offer of a dropped package.

#include "../monitor/modalboxcatcher.h"
#include "pluginhost/featurepluginhost.h"
#include "pluginhost/pluginloader.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

namespace
{

// Set by fakeQuit, the quit callback handed to the updater, so a test can see whether the updater
// asked the program to end. Each test resets it before use.
bool quitCalled = false;
void fakeQuit()
{
    quitCalled = true;
}

// Copies a built library into ./plugins under the given name, creating the folder first. It
// returns false if the copy fails, for example when the target already exists.
bool install(const QString &from, const QString &asName)
{
    QDir().mkpath(QStringLiteral("plugins"));
    return QFile::copy(from, QStringLiteral("plugins/") + asName);
}

// Only visible widgets count, so a window that has been closed, or a box that never appeared,
// yields null.
QWidget *topLevel(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == objectName && w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace

// Receives the URLs the code under test asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls.append(url); }
};

class TestPluginHost : public QObject
{
    Q_OBJECT

private slots:
    void platformNames();
    void loaderMatchesNamesWithoutCase();
    void absentOrBrokenPluginsAreNull();
    void hostLoadsEveryKind();
    void missingUpdaterIsReported();
    void updaterOffersTheNewestPackage();
    void updaterStaysQuietWithoutNewerPackage();
    void logManagerFiltersByLevelAndFollowsTheFile();
};

void TestPluginHost::platformNames()
{
#ifdef Q_OS_LINUX
    // On Linux a Windows-style name maps to lib<base>.so. A name without the .dll suffix, like
    // readme.txt, passes through unchanged.
    QCOMPARE(PluginLoader::platformFileName(QStringLiteral("OrnUpdatePlugin.dll")),
             QStringLiteral("libOrnUpdatePlugin.so"));
#endif
    QCOMPARE(PluginLoader::platformFileName(QStringLiteral("readme.txt")), QStringLiteral("readme.txt"));
    // No "plugins" beside the test program: the working directory's folder is used.
    QCOMPARE(PluginLoader::pluginFolder(), QStringLiteral("./plugins"));
}

void TestPluginHost::loaderMatchesNamesWithoutCase()
{
    TestSupport::ScopedWorkDir dir;
    // The library is installed under an all-uppercase name, yet the mixed-case request below still
    // finds it, so file names are matched without regard to case.
    QVERIFY(install(QStringLiteral(CAN_SAMPLE), QStringLiteral("LIBORNCANPLUGIN.SO")));
    QObject owner;
    // The loaded instance is parented to the owner passed in, so it is destroyed along with owner
    // at the end of the test.
    QObject *plugin = PluginLoader::loadPlugin(QStringLiteral("OrnCANPlugin.dll"), &owner);
    QVERIFY(plugin);
    QCOMPARE(plugin->parent(), &owner);
    QVERIFY(qobject_cast<OrnCANInterface *>(plugin));
}

void TestPluginHost::absentOrBrokenPluginsAreNull()
{
    TestSupport::ScopedWorkDir dir;
    QObject owner;
    QString why;
    // With no plugins folder at all, loading fails and the reason string is filled in.
    QVERIFY(!PluginLoader::loadPlugin(QStringLiteral("OrnProgressPlugin.dll"), &owner, &why));
    QVERIFY(!why.isEmpty());
    QDir().mkpath(QStringLiteral("plugins"));
    // A file with the right name but no library inside must also fail to load rather than crash,
    // and it must again give a reason.
    QFile broken(QStringLiteral("plugins/libOrnProgressPlugin.so"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    QVERIFY(!PluginLoader::loadPlugin(QStringLiteral("OrnProgressPlugin.dll"), &owner, &why));
    QVERIFY(!why.isEmpty());
}

void TestPluginHost::hostLoadsEveryKind()
{
    TestSupport::ScopedWorkDir dir;
    // All four kinds are installed under their platform names, so the host should find every one
    // and report no missing library.
    QVERIFY(install(QStringLiteral(LOG_MANAGER_PLUGIN), QStringLiteral("libOrnLogManagerPlugin.so")));
    QVERIFY(install(QStringLiteral(UPDATE_PLUGIN), QStringLiteral("libOrnUpdatePlugin.so")));
    QVERIFY(install(QStringLiteral(PROGRESS_SAMPLE), QStringLiteral("libOrnProgressPlugin.so")));
    QVERIFY(install(QStringLiteral(CAN_SAMPLE), QStringLiteral("libOrnCANPlugin.so")));

    ModalBoxCatcher boxes;
    QWidget window;
    FeaturePluginHost host(&window);
    host.loadLogManager();
    QMenu logManagerMenu;
    host.initFeaturesPlugin(&logManagerMenu);
    // The short wait gives any box the host raises time to appear before the sweep, so an empty
    // text list shows none was raised.
    QTest::qWait(20);
    boxes.sweep();
    QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('\n'))));

    // Every loaded plug-in must be parented to the main window passed to the host, so each lives
    // exactly as long as that window.
    QVERIFY(host.logManager() && host.updater() && host.progress() && host.canHelper());
    for (QObject *plugin :
         {dynamic_cast<QObject *>(host.logManager()), dynamic_cast<QObject *>(host.updater()),
          dynamic_cast<QObject *>(host.progress()), dynamic_cast<QObject *>(host.canHelper())})
        QCOMPARE(plugin->parent(), &window);

    // "控制" opens the log manager's window.
    QCOMPARE(logManagerMenu.actions().size(), 1);
    QAction *control = logManagerMenu.actions().first();
    QCOMPARE(control->text(), QStringLiteral("控制"));
    QVERIFY(control->shortcut().isEmpty());
    QVERIFY(control->isEnabled());
    // Triggering the control action must show the log manager's control window, which is then
    // closed so later lookups do not find it.
    control->trigger();
    QVERIFY(topLevel(QStringLiteral("logControlWindow")));
    topLevel(QStringLiteral("logControlWindow"))->close();

    // The CAN helper is drained three items per tick, and polled only while the bus runs.
    QObject *can = dynamic_cast<QObject *>(host.canHelper());
    // addItems is not part of the interface, so it is reached by name through the meta-object. The
    // call succeeds only because the sample marks it Q_INVOKABLE.
    QVERIFY(QMetaObject::invokeMethod(can, "addItems", Q_ARG(int, 7)));
    QVERIFY(!host.isPolling());
    // Polling follows the bus state: it is on only between setBusRunning(true) and
    // setBusRunning(false), and queued items alone do not start it.
    host.setBusRunning(true);
    QVERIFY(host.isPolling());
    host.setBusRunning(false);
    QVERIFY(!host.isPolling());
    QCOMPARE(host.canHelper()->pendingCount(), 7);
    // Each timeout call takes at most three items, so seven pending items drop 7 → 4 → 1 → 0. The
    // calls are made directly, so draining works while polling is off.
    host.doMSecTimeout();
    QCOMPARE(host.canHelper()->pendingCount(), 4);
    host.doMSecTimeout();
    QCOMPARE(host.canHelper()->pendingCount(), 1);
    host.doMSecTimeout();
    QCOMPARE(host.canHelper()->pendingCount(), 0);
    host.doMSecTimeout(); // nothing pending: nothing to take
    QCOMPARE(host.canHelper()->pendingCount(), 0);
}

void TestPluginHost::missingUpdaterIsReported()
{
    TestSupport::ScopedWorkDir dir;
    // Only the CAN sample is installed, so the updater, log manager and progress libraries are all
    // absent.
    QVERIFY(install(QStringLiteral(CAN_SAMPLE), QStringLiteral("libOrnCANPlugin.so")));
    ModalBoxCatcher boxes;
    QWidget window;
    FeaturePluginHost host(&window);
    host.loadLogManager();
    QMenu logManagerMenu;
    host.initFeaturesPlugin(&logManagerMenu); // returns at once: the box does not hold up the start
    boxes.sweep();
    // Exactly one warning box appears, and it names the updater's platform file name. The other
    // absent libraries raise no box of their own.
    QCOMPARE(boxes.titles, QStringList{QStringLiteral("警告")});
    QCOMPARE(boxes.texts,
             QStringList{QStringLiteral("缺少 (%1) 库\t")
                             .arg(PluginLoader::platformFileName(QStringLiteral("OrnUpdatePlugin.dll")))});
    QVERIFY(!host.updater() && !host.logManager() && !host.progress());
    QVERIFY(host.canHelper());
    QAction *control = logManagerMenu.actions().value(0);
    // The control action is still added to the menu but disabled, because no log manager was
    // loaded to show.
    QVERIFY(control && !control->isEnabled()); // no log manager to show
}

void TestPluginHost::updaterOffersTheNewestPackage()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(install(QStringLiteral(UPDATE_PLUGIN), QStringLiteral("libOrnUpdatePlugin.so")));
    QDir().mkpath(QStringLiteral("update"));
    const QString marker = dir.filePath(QStringLiteral("installer-ran"));
    // The files exercise the package choice. 5.0.4 is older than the running 5.0.5, and Other-9.0
    // belongs to another product. notes.txt carries no version. The lowercase kestrel_v5.1.0
    // package is the newest match, so a lowercase product name with a "v" prefix still counts.
    // Each file is a shell script that creates the marker.
    for (const char *name : {"Kestrel-5.0.4.zip", "Kestrel-5.0.10.tar.gz", "Other-9.0.zip",
                             "kestrel_v5.1.0-setup.sh", "Kestrel-notes.txt"}) {
        QFile f(QStringLiteral("update/") + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(marker).toUtf8());
    }
    // Only the chosen package is made executable, so the marker appears only if that file is the
    // one run as the installer.
    QFile::setPermissions(QStringLiteral("update/kestrel_v5.1.0-setup.sh"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QObject owner;
    QObject *plugin = PluginLoader::loadPlugin(QStringLiteral("OrnUpdatePlugin.dll"), &owner);
    auto *updater = qobject_cast<OrnUpdateInterface *>(plugin);
    QVERIFY(updater);
    quitCalled = false;
    // The check fills the offeredVersion and offeredPackage properties before it returns. The box
    // is polled for below with QTRY_VERIFY, which retries until it appears or times out.
    updater->checkUpdate(QStringLiteral("Kestrel"), QStringLiteral("5.0.5"), fakeQuit);
    QCOMPARE(plugin->property("offeredVersion").toString(), QStringLiteral("5.1.0"));
    QVERIFY(
        plugin->property("offeredPackage").toString().endsWith(QStringLiteral("kestrel_v5.1.0-setup.sh")));
    QTRY_VERIFY(topLevel(QStringLiteral("updateMessageBox")));
    QWidget *box = topLevel(QStringLiteral("updateMessageBox"));
    QVERIFY(qobject_cast<QMessageBox *>(box)->text().contains(QStringLiteral("5.1.0")));
    // Clicking update must call the quit callback straight away. The installer runs as its own
    // process, so the marker is again polled for with QTRY_VERIFY.
    box->findChild<QPushButton *>(QStringLiteral("updateButton"))->click();
    QVERIFY(quitCalled); // the installer replaces the running program
    QTRY_VERIFY(QFile::exists(marker));
}

void TestPluginHost::updaterStaysQuietWithoutNewerPackage()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(install(QStringLiteral(UPDATE_PLUGIN), QStringLiteral("libOrnUpdatePlugin.so")));
    QDir().mkpath(QStringLiteral("update"));
    // The only package has the same version as the running program, so it must not be offered: a
    // package has to be strictly newer.
    QFile old(QStringLiteral("update/Kestrel-5.0.5.zip"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.close();
    QObject owner;
    QObject *plugin = PluginLoader::loadPlugin(QStringLiteral("OrnUpdatePlugin.dll"), &owner);
    qobject_cast<OrnUpdateInterface *>(plugin)->checkUpdate(QStringLiteral("Kestrel"),
                                                            QStringLiteral("5.0.5"), fakeQuit);
    // Waiting briefly gives a box that might appear late the chance to show, so its absence below
    // means something.
    QTest::qWait(20);
    QVERIFY(plugin->property("offeredPackage").toString().isEmpty());
    QVERIFY(!topLevel(QStringLiteral("updateMessageBox")));
}

void TestPluginHost::logManagerFiltersByLevelAndFollowsTheFile()
{
    TestSupport::ScopedWorkDir dir;
    QVERIFY(install(QStringLiteral(LOG_MANAGER_PLUGIN), QStringLiteral("libOrnLogManagerPlugin.so")));
    QDir().mkpath(QStringLiteral("Logs"));
    const QString logPath = dir.filePath(QStringLiteral("Logs/kestrel.log"));
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::WriteOnly));
        // Four entries in the layout the log manager reads, with the warning spanning two lines.
        // That gives five text blocks when everything is shown.
        log.write("2024-05-01 10:00:00.001 debug a.cpp:1 f: bus idle\n"
                  "2024-05-01 10:00:00.002 info b.cpp:2 g: CAN device opened\n"
                  "2024-05-01 10:00:00.003 warning c.cpp:3 h: CAN channel 0 error\n"
                  "second line of that warning\n"
                  "2024-05-01 10:00:00.004 critical d.cpp:4 i: database gone\n");
    }
    // The log manager is pointed at this file through the application property. The property is
    // cleared at the end so later tests do not inherit it.
    qApp->setProperty("kestrelLogFile", logPath);
    QObject owner;
    auto *manager = qobject_cast<OrnLogManagerInterface *>(
        PluginLoader::loadPlugin(QStringLiteral("OrnLogManagerPlugin.dll"), &owner));
    QVERIFY(manager);
    manager->showControlWindow();
    QWidget *window = topLevel(QStringLiteral("logControlWindow"));
    QVERIFY(window);
    auto *text = window->findChild<QPlainTextEdit *>(QStringLiteral("logTextEdit"));
    auto *level = window->findChild<QComboBox *>(QStringLiteral("levelComboBox"));
    QVERIFY(text && level);
    QCOMPARE(text->blockCount(), 5);

    // Choosing the warning level hides debug and info. The warning's continuation line stays with
    // its entry, leaving three lines: warning, continuation and critical.
    level->setCurrentText(QStringLiteral("警告"));
    QStringList shown = text->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), 3);
    QVERIFY(shown.at(0).contains(QStringLiteral("CAN channel 0 error")));
    QCOMPARE(shown.at(1), QStringLiteral("second line of that warning"));
    QVERIFY(shown.at(2).contains(QStringLiteral("database gone")));

    // New lines appear while the window is up; those below the level stay hidden.
    {
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::Append));
        log.write("2024-05-01 10:00:01.000 info e.cpp:5 j: quiet\n"
                  "2024-05-01 10:00:01.001 warning f.cpp:6 k: bus off\n");
    }
    // The refresh slot is invoked directly instead of waiting for its timer. Of the two appended
    // entries, only the warning passes the filter, so the count rises from three to four.
    QVERIFY(QMetaObject::invokeMethod(window, "doRefreshTimeout"));
    shown = text->toPlainText().split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), 4);
    QVERIFY(shown.last().contains(QStringLiteral("bus off")));

    UrlCatcher urls;
    // Routing file URLs to the catcher records what the open-folder button asks the desktop to
    // open, without starting a file manager. The handler is removed again right after the click.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &urls, "open");
    window->findChild<QPushButton *>(QStringLiteral("openFolderButton"))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(urls.urls.size(), 1);
    // Both sides are canonicalised, so a relative path, a trailing separator or a symbolic link in
    // the working directory does not cause a false mismatch.
    QCOMPARE(QDir(urls.urls.first().toLocalFile()).canonicalPath(),
             QDir(dir.filePath(QStringLiteral("Logs"))).canonicalPath());
    window->close();
    qApp->setProperty("kestrelLogFile", QVariant());
}

QTEST_MAIN(TestPluginHost)
#include "test_pluginhost.moc"
