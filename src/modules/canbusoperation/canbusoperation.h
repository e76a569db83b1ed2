#ifndef CANBUSOPERATION_H
#define CANBUSOPERATION_H

#include "can/canbusdata.h"
#include "formats/playbacklineparser.h"
#include "protocols/canupgradecontroller.h"
#include "tools/periodscheduler.h"
#include "tools/playbackplayer.h"

#include <QDialog>
#include <QMessageBox>
#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSettings;
class QSpinBox;
class QTabWidget;
class QTimer;

namespace Ui
{
class CanBusOperation;
}

// The CAN tools ("CAN操作"): single and periodic sending, playback of recorded traffic and terminal
// upgrade over CAN. Further tool tabs are added to tabWidget(). Playback and upgrade run in their own
// core objects (on the traffic thread in the program): this dialog reads its widgets, starts and stops
// them and shows what they report. The dialog never touches the device: its own frames leave through
// sendData, those of the player and the upgrade through theirs.
class CanBusOperation : public QDialog
{
    Q_OBJECT
public:
    // player and upgrade: the core objects to drive (not owned); null makes the dialog create its
    // own, whose frames then leave through this dialog's sendData.
    explicit CanBusOperation(PlaybackPlayer *player = nullptr, CanUpgradeController *upgrade = nullptr,
                             QWidget *parent = nullptr);
    ~CanBusOperation() override;

    QTabWidget *tabWidget() const;
    PlaybackPlayer *playbackPlayer() const { return player; }
    CanUpgradeController *upgradeController() const { return upgrade; }

    // Bus started (all true) or stopped (all false); the second flag is not read.
    void setCanState(bool opened, bool channelsOpened, bool ready);
    // Even values load, odd values save: 0/1 periodic rows, 2/3 playback path, 4/5 upgrade choices.
    void saveOrLoadParams(int which);

    void sendCanFrame(int channel, uint canid, const QByteArray &data);
    void sendTextFrame(int channel, const QString &canidText, const QString &dataText);

    bool isCanDataValid(const QByteArray &line, int &channel, QString &canid, QString &data) const;
    bool isTimeoutValid(const QByteArray &line, int &delayMs);

    // Tests and scripted runs: report messages only through messageShown, without modal boxes.
    void setMessageBoxesShown(bool shown) { messageBoxesShown = shown; }

signals:
    void sendData(int channel, CanBusData canData);
    // Every message box text of the tools, emitted before the box is shown.
    void messageShown(const QString &title, const QString &text);

public slots:
    void doBasicSendTimeout();
    void doPeriodCheckBox(bool checked);
    void doPeriodTimeout();
    // The player's and the upgrade's timer slots, for scripted runs.
    void doFileSendTimeout();
    void doJ1939_21ChannelTimeout();
    void doUpgradeTimeout();
    void doUsetimeTimeout();

private slots:
    void on_sendDataButton_clicked();
    void on_sendDataLineEdit_textChanged(const QString &arg1);
    void on_playButton_clicked();
    void on_playTypeComboBox_currentIndexChanged(const QString &text);
    void on_channelComboBox_currentIndexChanged(int index);
    void on_openFileToolButton_clicked();
    void on_upgradeStartButton_clicked();
    void on_upgradePathButton_clicked();
    void on_upgradeTypeComboBox_currentIndexChanged(int index);

    void doUpgradeState(const QString &text, bool failure);
    void doUpgradeProgress(qint64 value, qint64 maximum);
    void doUpgradeFinished(CanUpgradeController::State state, const QString &failure);
    void doPlayFinished(const QString &failure);

private:
    void buildPeriodRows();
    void setPeriodRowRunning(int row, bool running);
    void showPlayStopped();
    void stopUpgradeDisplay();
    void setUpgradeState(const QString &text, bool failure);
    void refillPurposes(int typeIndex);
    void showUpgradeFileSize();
    void showMessage(QMessageBox::Icon icon, const QString &title, const QString &text);

    Ui::CanBusOperation *ui;
    QSettings *settings;
    PlaybackPlayer *player;
    CanUpgradeController *upgrade;
    QTimer *basicSendTimer;
    QTimer *periodTimer;
    QTimer *usetimeTimer;

    int sentCount = 0;
    int basicChannel = 0;
    CanBusData basicFrame;

    // The widgets of one periodic row, kept from when the rows are built.
    struct PeriodRow {
        QCheckBox *check = nullptr;
        QComboBox *channel = nullptr;
        QLineEdit *canid = nullptr;
        QLineEdit *data = nullptr;
        QSpinBox *period = nullptr;
    };
    std::array<PeriodRow, PeriodScheduler::RowCount> periodRows;
    PeriodScheduler periodScheduler;

    PlaybackLineParser playParser; // for isCanDataValid / isTimeoutValid
    int playChannel = 0;
    qint64 elapsedSeconds = 0;

    bool messageBoxesShown = true;
};

#endif // CANBUSOPERATION_H
