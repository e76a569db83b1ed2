#ifndef CANBUSSTATUS_H
#define CANBUSSTATUS_H

#include "can/canbusload.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QTimer;

namespace Ui
{
class CanBusStatus;
}

// "总线状态": per channel whether it is open, the frames of the last display period and the load
// against the channel's frame-rate ceiling. The main window counts frames into it and sets the ceilings.
class CanBusStatus : public QDialog
{
    Q_OBJECT
public:
    static constexpr int DisplayPeriodMs = 1050;

    explicit CanBusStatus(QWidget *parent = nullptr);
    ~CanBusStatus() override;

    // Received batches count their size, sent frames and device errors count 1.
    void addFrameCount(int channel, int n);
    // On bus start: open = true with maxFrameCountInSecond(channel); on stop: false with 100.
    void setChannelState(int channel, bool open, int maxCount);

    const CanBusLoad &load() const { return counters; }
    QTimer *displayTimer() const { return timer; }

public slots:
    void doFluxSecTimeout();

private:
    QProgressBar *progressBar(int channel) const;
    QLabel *fluxLabel(int channel) const;
    QLabel *statusLabel(int channel) const;

    Ui::CanBusStatus *ui;
    CanBusLoad counters;
    QTimer *timer;
};

#endif // CANBUSSTATUS_H
