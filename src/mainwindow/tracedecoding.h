#ifndef TRACEDECODING_H
#define TRACEDECODING_H

#include "can/monitorsink.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class ChannelTraceView;
class DbcDatabase;
class DecodedSignalPane;
class QLabel;
class QMessageBox;
class QToolButton;
class TraceViews;

// DBC decoding beside each channel's trace: one DBC per channel, chosen in the channel's tool row
// ("DBC") and loaded again at the next start; the overview's message column and the pane under the
// trace and overview that decodes the selected frame. The choice is kept in "Configs/CanMonitor.ini".
class TraceDecoding : public QObject, public MonitorSink
{
    Q_OBJECT
public:
    static constexpr int ChannelCount = MonitorFeed::ChannelCount;
    static constexpr const char *SettingsFile = "Configs/CanMonitor.ini";

    explicit TraceDecoding(TraceViews *views, QObject *parent = nullptr);
    ~TraceDecoding() override;

    // Loads the channel's DBC. A file that cannot be used keeps the channel's current database and
    // says why (in a non-modal "错误" box unless quiet, and in the channel's DBC label); false then.
    bool loadDatabase(int channel, const QString &path, QString *error = nullptr, bool quiet = false);
    void unloadDatabase(int channel);
    std::shared_ptr<const DbcDatabase> database(int channel) const;
    // Reads the settings file and loads the DBCs named there (at start).
    void restore();

    DecodedSignalPane *pane(int channel) const { return panes.at(size_t(channel)); }
    QLabel *label(int channel) const { return labels.at(size_t(channel)); }
    QMessageBox *messageBox() const { return box; }

    // Refreshes the panes: an overview row's last frame changes with the traffic.
    void takeBatch(const MonitorFeed::Batch &batch) override;

signals:
    void databaseChanged(int channel, std::shared_ptr<const DbcDatabase> database);
    // The signal plot was asked for (its button), or a signal to be added to it.
    void plotWindowRequested();
    void plotRequested(int channel, const QString &message, const QString &signal);

private:
    void install(int channel, ChannelTraceView *view);
    void chooseFile(int channel);
    void setDatabase(int channel, std::shared_ptr<const DbcDatabase> database);
    void showLabel(int channel);
    void showError(const QString &text);
    void refreshPane(int channel);
    void saveChoice(int channel, const QString &path);

    TraceViews *views;
    std::array<std::shared_ptr<const DbcDatabase>, ChannelCount> databases;
    std::array<DecodedSignalPane *, ChannelCount> panes{};
    std::array<QLabel *, ChannelCount> labels{};
    std::array<QString, ChannelCount> failures; // why the last load failed, until one succeeds
    std::array<QString, ChannelCount> failedPaths;
    QPointer<QMessageBox> box;
};

#endif // TRACEDECODING_H
