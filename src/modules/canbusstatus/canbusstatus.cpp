/*
 * Shows, per CAN channel, whether it is open, how many frames it counted in the last display
 * period and the load against its frame-rate ceiling. Counting and channel state live in a
 * CanBusLoad; this dialog only draws them. The display timer runs while any channel is open; each
 * tick draws the open channels and then resets the counts. When the last channel closes, the timer
 * stops and every channel's display returns to zero.
 */
#include "modules/canbusstatus/canbusstatus.h"
#include "ui_canbusstatus.h"

#include <QTimer>

namespace
{
// Rich text: the state word is drawn in bold blue.
const QString StateText = QStringLiteral("通道状态：  <font color='blue'><b>%1</b></font>");
const QString OpenText = QStringLiteral("开");
const QString ClosedText = QStringLiteral("关");
// The first text differs from the one every display period writes.
const QString InitialFluxText = QStringLiteral("当前流量：%1 fr/s");
const QString FluxText = QStringLiteral("当前流量： %1   fr/s");
constexpr int ProgressMaximum = 100;
} // namespace

CanBusStatus::CanBusStatus(QWidget *parent)
    : QDialog(parent), ui(new Ui::CanBusStatus), timer(new QTimer(this))
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("总线状态"));
    // Every channel starts closed, with an empty bar and a zero count.
    for (int channel = 0; channel < CanBusLoad::ChannelCount; ++channel) {
        progressBar(channel)->setMaximum(ProgressMaximum);
        progressBar(channel)->setValue(0);
        fluxLabel(channel)->setText(InitialFluxText.arg(0));
        statusLabel(channel)->setText(StateText.arg(ClosedText));
    }
    connect(timer, &QTimer::timeout, this, &CanBusStatus::doFluxSecTimeout);
}

CanBusStatus::~CanBusStatus()
{
    delete ui;
}

QProgressBar *CanBusStatus::progressBar(int channel) const
{
    return channel == 0 ? ui->can0ProgressBar : ui->can1ProgressBar;
}

QLabel *CanBusStatus::fluxLabel(int channel) const
{
    return channel == 0 ? ui->can0FluxLabel : ui->can1FluxLabel;
}

QLabel *CanBusStatus::statusLabel(int channel) const
{
    return channel == 0 ? ui->can0StatusLabel : ui->can1StatusLabel;
}

void CanBusStatus::addFrameCount(int channel, int n)
{
    counters.addFrameCount(channel, n);
}

void CanBusStatus::setChannelState(int channel, bool open, int maxCount)
{
    // When the counters report no change, the labels and timer are left as they are.
    if (!counters.setChannelState(channel, open, maxCount))
        return;
    statusLabel(channel)->setText(StateText.arg(open ? OpenText : ClosedText));
    // start() restarts the period on every opening, including a second channel opening while the
    // first runs.
    if (counters.anyOpen()) {
        timer->start(DisplayPeriodMs);
        return;
    }
    // Reached only after the last open channel closes.
    timer->stop();
    counters.resetCounts();
    for (int c = 0; c < CanBusLoad::ChannelCount; ++c) {
        fluxLabel(c)->setText(FluxText.arg(0));
        progressBar(c)->setValue(0);
    }
}

void CanBusStatus::doFluxSecTimeout()
{
    // Closed channels keep whatever they last showed.
    for (int c = 0; c < CanBusLoad::ChannelCount; ++c) {
        const CanBusLoad::Channel &state = counters.channel(c);
        if (!state.open)
            continue;
        // The count covers one DisplayPeriodMs tick, 1050 ms, not exactly a second.
        fluxLabel(c)->setText(FluxText.arg(state.count));
        // QProgressBar ignores values above its maximum; show a full bar for an overloaded bus.
        progressBar(c)->setValue(qMin(CanBusLoad::loadPercent(state.count, state.maxCount), ProgressMaximum));
    }
    // Counts start over each tick, so each display shows only the frames of the period that just
    // ended.
    counters.resetCounts();
}
