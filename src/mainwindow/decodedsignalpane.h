#ifndef DECODEDSIGNALPANE_H
#define DECODEDSIGNALPANE_H

#include "mainwindow/channeltraceview.h"

#include <QWidget>

#include <memory>

class DbcDatabase;
class QLabel;
class QTableWidget;

// The decoded signals of the frame selected in a channel's trace or overview: a title (identifier,
// message, length) and one row per signal present in the frame with its value, unit, raw value and
// value-table text; signals whose bits are not in the frame carry their mark instead of a value.
class DecodedSignalPane : public QWidget
{
    Q_OBJECT
public:
    enum Column { NameColumn, ValueColumn, UnitColumn, RawColumn, TextColumn, ColumnCount };

    explicit DecodedSignalPane(int channel, QWidget *parent = nullptr);

    void setDatabase(std::shared_ptr<const DbcDatabase> database);
    // Shows the frame's signals (nothing when it matches no message); unchanged frames are not redrawn.
    void showFrame(const ChannelTraceView::SelectedFrame &frame);
    void clearFrame();

    QLabel *titleLabel() const { return title; }
    QTableWidget *table() const { return signalTable; }
    // "name = value unit" per row shown, for tests and the clipboard.
    QStringList rowTexts() const;

signals:
    // The user asked to plot a signal of the message shown.
    void plotRequested(int channel, const QString &message, const QString &signal);

private:
    void requestPlot(int row);

    int channelNumber;
    std::shared_ptr<const DbcDatabase> dbc;
    QLabel *title;
    QTableWidget *signalTable;
    ChannelTraceView::SelectedFrame shown;
    bool hasFrame = false;
    int shownMessage = -1;
};

#endif // DECODEDSIGNALPANE_H
