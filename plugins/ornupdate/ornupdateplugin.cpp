/*
 * Looks through the update folders for a package whose file name holds the program's name and a
 * version above the running one. When it finds one, it asks the user about it in a question box
 * once the event loop runs. checkUpdate records the name, version and quit callback and picks the
 * package. offer builds the box. install, tied to the box's accept button, either starts an
 * installer detached and calls the quit callback, or opens the package's folder.
 */
#include "ornupdateplugin.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

namespace
{

const char UpdateFolder[] = "update";

bool isInstaller(const QFileInfo &file)
{
    // An exe or msi suffix, in any case, counts on every platform. Outside Windows, any executable
    // file counts too.
    const QString suffix = file.suffix().toLower();
    if (suffix == QLatin1String("exe") || suffix == QLatin1String("msi"))
        return true;
#ifdef Q_OS_WIN
    return false;
#else
    return file.isExecutable();
#endif
}

} // namespace

OrnUpdatePlugin::~OrnUpdatePlugin()
{
    delete box;
}

QStringList OrnUpdatePlugin::updateFolders()
{
    QStringList folders;
    // Two candidates: an "update" folder beside the executable and one in the working directory. A
    // folder is kept only if it exists, and only once when both paths are the same.
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QLatin1String(UpdateFolder));
    const QString working = QDir::current().absoluteFilePath(QLatin1String(UpdateFolder));
    for (const QString &folder : {beside, working}) {
        if (QFileInfo(folder).isDir() && !folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

QString OrnUpdatePlugin::newestPackage(const QString &folder, const QString &appName,
                                       const QVersionNumber &current, QVersionNumber *version)
{
    // "<name>", an optional separator and "v", then the version: Kestrel-5.1.0.zip, kestrel_v5.1.0-setup.exe
    const QRegularExpression pattern(
        QStringLiteral("^%1[-_ ]?[vV]?(\\d+(?:\\.\\d+){0,3})(?:$|[^\\d.]|\\.[^\\d])")
            .arg(QRegularExpression::escape(appName)),
        QRegularExpression::CaseInsensitiveOption);
    QString best;
    // Starting at current with a strict greater-than, equal and older versions are skipped. Of two
    // files with the same newer version, the first by name wins.
    QVersionNumber bestVersion = current;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files) {
        const QRegularExpressionMatch m = pattern.match(file.fileName());
        if (!m.hasMatch())
            continue;
        const QVersionNumber v = QVersionNumber::fromString(m.captured(1));
        if (QVersionNumber::compare(v, bestVersion) > 0) {
            bestVersion = v;
            best = file.absoluteFilePath();
        }
    }
    // With no match, the version given back is current itself.
    if (version)
        *version = bestVersion;
    return best;
}

void OrnUpdatePlugin::checkUpdate(const QString &name, const QString &version, QuitFunction quit)
{
    appName = name;
    current = QVersionNumber::fromString(version);
    quitFunction = quit;
    package.clear();
    offered = QVersionNumber();
    for (const QString &folder : updateFolders()) {
        QVersionNumber found;
        // After a first find, the offered version becomes the floor, so a later folder replaces it
        // only with a strictly higher version.
        const QString candidate =
            newestPackage(folder, appName, offered.isNull() ? current : offered, &found);
        if (!candidate.isEmpty()) {
            package = candidate;
            offered = found;
        }
    }
    // Without a package, nothing is shown and offer is never scheduled.
    if (package.isEmpty()) {
        qInfo() << "update: no package newer than" << appName << version << "in" << updateFolders();
        return;
    }
    qInfo() << "update:" << package << "offers version" << offered.toString();
    // After the window is up: the question must not hold up the start.
    QTimer::singleShot(0, this, &OrnUpdatePlugin::offer);
}

void OrnUpdatePlugin::offer()
{
    // Does nothing without a package or while a box is still open. The pointer clears itself when
    // the box is deleted.
    if (package.isEmpty() || box)
        return;
    const bool installer = isInstaller(QFileInfo(package));
    box = new QMessageBox(QMessageBox::Question, QStringLiteral("软件更新"),
                          QStringLiteral("发现新版本 %1 %2（当前版本 %3）：\n%4\n\n%5")
                              .arg(appName, offered.toString(), current.toString(),
                                   QDir::toNativeSeparators(package),
                                   installer ? QStringLiteral("是否现在安装？安装程序启动后本程序将退出。")
                                             : QStringLiteral("是否打开更新包所在的文件夹？")));
    box->setObjectName(QStringLiteral("updateMessageBox"));
    // Deleting on close clears box, so a later offer can build a new one.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *yes = box->addButton(installer ? QStringLiteral("立即更新") : QStringLiteral("打开文件夹"),
                                      QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("updateButton"));
    box->addButton(QStringLiteral("稍后"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("laterButton"));
    // Only the accept button is wired. "Later" just closes the box.
    connect(yes, &QPushButton::clicked, this, &OrnUpdatePlugin::install);
    box->open();
}

void OrnUpdatePlugin::install()
{
    const QFileInfo file(package);
    // Any other package only opens its folder, and the program keeps running.
    if (!isInstaller(file)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
        return;
    }
    // The installer runs detached in its own folder. If it fails to start, a warning is shown and
    // the program does not quit.
    if (!QProcess::startDetached(file.absoluteFilePath(), {}, file.absolutePath())) {
        QMessageBox::warning(nullptr, QStringLiteral("软件更新"),
                             QStringLiteral("无法启动更新程序：%1").arg(QDir::toNativeSeparators(package)));
        return;
    }
    qInfo() << "update: started" << package << "- the program ends for the update";
    // The quit callback may be null, and then the program keeps running after starting the
    // installer.
    if (quitFunction)
        quitFunction();
}
