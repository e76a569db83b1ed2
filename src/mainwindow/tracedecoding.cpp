/*
 * Gives each channel's trace view a DBC button with load, reload and unload actions, a status
 * label, a plot button and a decoded-signal pane, and keeps per-channel state in parallel arrays
 * indexed by channel. loadDatabase parses into a fresh database and, only on success, saves the
 * path to the settings file and hands the database to setDatabase. setDatabase updates the
 * overview model, the message column, the pane and the label, then emits databaseChanged. restore
 * reloads the saved paths at start, and takeBatch keeps the panes current as traffic arrives.
 */
#include "mainwindow/tracedecoding.h"

#include "formats/dbcdatabase.h"
#include "mainwindow/canoverviewmodel.h"
#include "mainwindow/channeltraceview.h"
#include "mainwindow/decodedsignalpane.h"
#include "mainwindow/noticebox.h"
#include "mainwindow/traceviews.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTableView>
#include <QTextCodec>
#include <QToolButton>

namespace
{
const QString SettingsGroup = QStringLiteral("TraceDbc");
const QString DbcFilter = QStringLiteral("DBC文件 (*.dbc);;所有文件 (*.*)");
constexpr int MaxWarningsShown = 20;

QString settingsKey(int channel)
{
    return QStringLiteral("Channel%1Dbc").arg(channel);
}

std::unique_ptr<QSettings> openSettings()
{
    auto settings =
        std::make_unique<QSettings>(QString::fromLatin1(TraceDecoding::SettingsFile), QSettings::IniFormat);
    // UTF-8 for the INI file, so DBC paths with non-ASCII characters are written and read back
    // unchanged.
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}
} // namespace

TraceDecoding::TraceDecoding(TraceViews *traceViews, QObject *parent) : QObject(parent), views(traceViews)
{
    // Channels without a trace view get no button, label or pane; their slots in panes and labels
    // stay null, which showLabel and refreshPane check.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        if (ChannelTraceView *view = views->channelView(ch))
            install(ch, view);
    }
}

TraceDecoding::~TraceDecoding()
{
    // A box with a parent is deleted by that parent; one without a parent is deleted here. The
    // QPointer reads null if the box is already gone.
    if (box && !box->parent())
        delete box;
}

void TraceDecoding::install(int channel, ChannelTraceView *view)
{
    auto *button = new QToolButton(view);
    button->setObjectName(QStringLiteral("can%1DbcButton").arg(channel));
    button->setText(QStringLiteral("DBC"));
    button->setToolTip(QStringLiteral("为本通道加载DBC，解码信号"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setAutoRaise(true);
    auto *menu = new QMenu(button);
    QAction *load = menu->addAction(QStringLiteral("加载DBC..."));
    load->setObjectName(QStringLiteral("can%1LoadDbcAction").arg(channel));
    QAction *reload = menu->addAction(QStringLiteral("重新加载"));
    reload->setObjectName(QStringLiteral("can%1ReloadDbcAction").arg(channel));
    QAction *unload = menu->addAction(QStringLiteral("卸载DBC"));
    unload->setObjectName(QStringLiteral("can%1UnloadDbcAction").arg(channel));
    button->setMenu(menu);
    connect(load, &QAction::triggered, this, [this, channel] { chooseFile(channel); });
    connect(reload, &QAction::triggered, this, [this, channel] {
        // Reload uses the loaded database's path or, with none loaded, the path of the last failed
        // attempt; with neither, the action does nothing.
        const QString path =
            databases[size_t(channel)] ? databases[size_t(channel)]->path() : failedPaths[size_t(channel)];
        if (!path.isEmpty())
            loadDatabase(channel, path);
    });
    connect(unload, &QAction::triggered, this, [this, channel] { unloadDatabase(channel); });

    auto *label = new QLabel(view);
    label->setObjectName(QStringLiteral("can%1DbcLabel").arg(channel));
    auto *plot = new QToolButton(view);
    plot->setObjectName(QStringLiteral("can%1PlotButton").arg(channel));
    plot->setText(QStringLiteral("信号曲线"));
    plot->setToolTip(QStringLiteral("打开信号曲线：解码后的信号或原始字节随时间变化"));
    plot->setAutoRaise(true);
    connect(plot, &QToolButton::clicked, this, &TraceDecoding::plotWindowRequested);
    view->addToolWidget(button);
    view->addToolWidget(label);
    view->addToolWidget(plot);

    auto *pane = new DecodedSignalPane(channel, view);
    view->setDetailPane(pane);
    pane->hide();
    connect(pane, &DecodedSignalPane::plotRequested, this, &TraceDecoding::plotRequested);
    connect(view, &ChannelTraceView::selectedFrameChanged, this, [this, channel] { refreshPane(channel); });
    panes[size_t(channel)] = pane;
    labels[size_t(channel)] = label;

    // The message column sits beside the identifier and shows while a DBC is loaded.
    QHeaderView *header = view->overviewView()->horizontalHeader();
    // Moves the message column to the visual position right after the identifier; it stays hidden
    // until setDatabase gets a database.
    header->moveSection(header->visualIndex(CanOverviewModel::MessageColumn), CanOverviewModel::IdColumn + 1);
    view->overviewView()->setColumnHidden(CanOverviewModel::MessageColumn, true);
    // Gives the new label its first text, "无DBC", since no database is loaded yet.
    showLabel(channel);
}

void TraceDecoding::restore()
{
    const auto settings = openSettings();
    settings->beginGroup(SettingsGroup);
    for (int ch = 0; ch < ChannelCount; ++ch) {
        // Each saved path is loaded without quiet, so a file that no longer loads also shows the
        // error box, besides the log line here.
        const QString path = settings->value(settingsKey(ch)).toString();
        if (path.isEmpty())
            continue;
        QString error;
        if (!loadDatabase(ch, path, &error))
            qWarning() << "CAN" << ch << "DBC" << path << "could not be loaded again:" << error;
    }
}

std::shared_ptr<const DbcDatabase> TraceDecoding::database(int channel) const
{
    if (channel < 0 || channel >= ChannelCount)
        return nullptr;
    return databases[size_t(channel)];
}

bool TraceDecoding::loadDatabase(int channel, const QString &path, QString *error, bool quiet)
{
    if (channel < 0 || channel >= ChannelCount)
        return false;
    // Parsing into a new object leaves the channel's current database in use if this file fails.
    auto db = std::make_shared<DbcDatabase>();
    QString reason;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = db->load(path, &reason);
    // The cursor is restored before any error box appears.
    QApplication::restoreOverrideCursor();
    if (!ok) {
        // The failure and its path are kept beside any database still loaded; the label shows the
        // failure, and with no database loaded, Reload retries that path.
        failures[size_t(channel)] = reason;
        failedPaths[size_t(channel)] = path;
        showLabel(channel);
        if (!quiet)
            showError(QStringLiteral("通道 %1 的DBC加载失败：%2\n%3")
                          .arg(channel)
                          .arg(reason, QDir::toNativeSeparators(path)));
        if (error)
            *error = reason;
        return false;
    }
    failures[size_t(channel)].clear();
    failedPaths[size_t(channel)].clear();
    if (!db->warnings().isEmpty())
        qWarning() << "DBC" << path << "read with" << db->warnings().size() << "lines left out";
    // The path saved is the one the database reports, not necessarily the argument as given.
    saveChoice(channel, db->path());
    setDatabase(channel, std::move(db));
    return true;
}

void TraceDecoding::unloadDatabase(int channel)
{
    if (channel < 0 || channel >= ChannelCount)
        return;
    failures[size_t(channel)].clear();
    failedPaths[size_t(channel)].clear();
    // An empty path removes the channel's key, so restore skips the channel at the next start.
    saveChoice(channel, QString());
    setDatabase(channel, nullptr);
}

void TraceDecoding::setDatabase(int channel, std::shared_ptr<const DbcDatabase> database)
{
    // Stored first, because showLabel and refreshPane below read databases.
    databases[size_t(channel)] = database;
    if (ChannelTraceView *view = views->channelView(channel)) {
        view->overviewModel()->setDatabase(database);
        view->overviewView()->setColumnHidden(CanOverviewModel::MessageColumn, !database);
    }
    if (DecodedSignalPane *pane = panes[size_t(channel)]) {
        pane->setDatabase(database);
        // The pane shows only while a database is loaded; null hides it along with the message
        // column.
        pane->setVisible(bool(database));
    }
    showLabel(channel);
    refreshPane(channel);
    emit databaseChanged(channel, database);
}

void TraceDecoding::saveChoice(int channel, const QString &path)
{
    // Creates the settings file's folder first, so sync can write the file on the first save.
    QDir().mkpath(QFileInfo(QString::fromLatin1(SettingsFile)).path());
    const auto settings = openSettings();
    settings->beginGroup(SettingsGroup);
    if (path.isEmpty())
        settings->remove(settingsKey(channel));
    else
        settings->setValue(settingsKey(channel), path);
    settings->endGroup();
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning() << "DBC choice not saved to" << SettingsFile;
}

void TraceDecoding::showLabel(int channel)
{
    QLabel *label = labels[size_t(channel)];
    if (!label)
        return;
    const std::shared_ptr<const DbcDatabase> &db = databases[size_t(channel)];
    // A failure wins over a loaded database: the label reads "DBC加载失败" in red, and the tooltip
    // also names the database still in use.
    const QString failure = failures[size_t(channel)];
    QString text;
    QString tip;
    if (!failure.isEmpty()) {
        text = QStringLiteral("DBC加载失败");
        tip = QStringLiteral("%1\n%2").arg(failure, QDir::toNativeSeparators(failedPaths[size_t(channel)]));
        if (db)
            tip += QStringLiteral("\n仍在使用：%1").arg(QDir::toNativeSeparators(db->path()));
        label->setStyleSheet(QStringLiteral("QLabel { color: #c00000; }"));
    } else if (db) {
        text = QFileInfo(db->path()).fileName();
        tip = QStringLiteral("%1\n%2 个报文，%3 个信号%4")
                  .arg(QDir::toNativeSeparators(db->path()))
                  .arg(db->messageCount())
                  .arg(db->signalCount())
                  .arg(db->isJ1939Database() ? QStringLiteral("，J1939") : QString());
        if (!db->warnings().isEmpty()) {
            // E.g. with 3 warnings, "engine.dbc" becomes "engine.dbc（3 处未读）"; the tooltip lists at
            // most the first 20 warnings and adds "……" when there are more.
            text += QStringLiteral("（%1 处未读）").arg(db->warnings().size());
            tip += QStringLiteral("\n未读取的内容：\n") +
                   db->warnings().mid(0, MaxWarningsShown).join(QLatin1Char('\n'));
            if (db->warnings().size() > MaxWarningsShown)
                tip += QStringLiteral("\n……");
        }
        // An empty style sheet clears the red left over from an earlier failure.
        label->setStyleSheet(QString());
    } else {
        text = QStringLiteral("无DBC");
        tip = QStringLiteral("未加载DBC");
        label->setStyleSheet(QString());
    }
    label->setText(text);
    label->setToolTip(tip);
}

void TraceDecoding::showError(const QString &text)
{
    // One box serves all channels, parented to channel 0's view; NoticeBox reuses it for repeated
    // errors.
    NoticeBox::show(box, views->channelView(0), QMessageBox::Critical, QStringLiteral("错误"), text,
                    QStringLiteral("traceDbcMessageBox"));
}

void TraceDecoding::chooseFile(int channel)
{
    // The dialog opens in the folder of the channel's current DBC, or in its default folder when
    // none is loaded.
    const QString start =
        databases[size_t(channel)] ? QFileInfo(databases[size_t(channel)]->path()).path() : QString();
    const QString path = QFileDialog::getOpenFileName(
        views->channelView(channel), QStringLiteral("通道 %1 加载DBC").arg(channel), start, DbcFilter);
    if (!path.isEmpty())
        loadDatabase(channel, path);
}

void TraceDecoding::refreshPane(int channel)
{
    DecodedSignalPane *pane = panes[size_t(channel)];
    ChannelTraceView *view = views->channelView(channel);
    // Without a database the pane is hidden, so it is left as it is.
    if (!pane || !view || !databases[size_t(channel)])
        return;
    ChannelTraceView::SelectedFrame frame;
    // Shows the selected frame's decoding, or clears the pane when no frame is selected.
    if (view->selectedFrame(&frame))
        pane->showFrame(frame);
    else
        pane->clearFrame();
}

void TraceDecoding::takeBatch(const MonitorFeed::Batch &batch)
{
    // The batch's content is not used: it only triggers a refresh, and only for channels showing
    // their overview page, where the selected row's last frame changes with the traffic.
    Q_UNUSED(batch)
    for (int ch = 0; ch < ChannelCount; ++ch) {
        ChannelTraceView *view = views->channelView(ch);
        if (view && view->page() == ChannelTraceView::OverviewPage)
            refreshPane(ch);
    }
}
