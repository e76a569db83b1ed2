/*
 * A dialog for putting CAN traffic on the bus by hand. It offers a repeated single frame, periodic
 * rows, playback of a log file and a firmware upgrade, plus tabs for file conversions. Manual and
 * periodic frames leave through sendData. Playback and upgrade are delegated to a PlaybackPlayer
 * and a CanUpgradeController, either supplied or created here. They are reached only through
 * QMetaObject::invokeMethod, so each call runs in the thread that owns them, and they report back
 * through their signals. The send, play and upgrade button texts double as the running state. All
 * inputs persist in one INI file through saveOrLoadParams, where even selectors load, odd
 * selectors save and sync, and 0 must come after buildPeriodRows.
 */
#include "modules/canbusoperation/canbusoperation.h"
#include "ui_canbusoperation.h"

#include "can/canframetext.h"
#include "protocols/canupgradeprotocol.h"
#include "protocols/canupgradesession.h"
#include "modules/canbusoperation/blfconvertwidget.h"
#include "modules/canbusoperation/datahandlewidget.h"
#include "modules/canbusoperation/dbcconvertwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

namespace
{

const QString SettingsFile = QStringLiteral("Configs/CanBusOperation.ini");
const QString PeriodGroup = QStringLiteral("CanPeriodParams");
const QString PlayGroup = QStringLiteral("CanPlayParams");
const QString UpgradeGroup = QStringLiteral("CanUpgradeParams");

const QString SendText = QStringLiteral("发送");
const QString StopText = QStringLiteral("停止");
const QString PlayText = QStringLiteral("播放");
const QString StartText = QStringLiteral("开始");
const QString WarningTitle = QStringLiteral("警告");
const QString OpenFailedText = QStringLiteral("打开失败: %1");
const QString S32TypeText = QStringLiteral("S32-CAN 升级");
const QString SimcomTypeText = QStringLiteral("SIMCOM-CAN 升级");

// The periodic timer ticks at the scheduler's own step; PeriodScheduler decides on each tick which
// rows are due.
constexpr int PeriodTickMs = PeriodScheduler::TickMs;
constexpr int PeriodRowHeight = 40;
// A placeholder maximum until the player reports the file's line count through lineCountKnown.
constexpr int InitialPlayProgressMax = 100000;
constexpr int UsetimeTickMs = 1000;

// Zero-pads to two digits, so 5 gives "05".
QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

CanBusOperation::CanBusOperation(PlaybackPlayer *playbackPlayer, CanUpgradeController *upgradeController,
                                 QWidget *parent)
    : QDialog(parent), ui(new Ui::CanBusOperation),
      settings(new QSettings(SettingsFile, QSettings::IniFormat, this)),
      player(playbackPlayer ? playbackPlayer : new PlaybackPlayer(this)),
      upgrade(upgradeController ? upgradeController : new CanUpgradeController(this)),
      basicSendTimer(new QTimer(this)), periodTimer(new QTimer(this)), usetimeTimer(new QTimer(this))
{
    settings->setIniCodec("UTF-8");
    // Both send timers use precise timing; usetimeTimer only counts whole seconds.
    for (QTimer *t : {basicSendTimer, periodTimer})
        t->setTimerType(Qt::PreciseTimer);
    basicSendTimer->setObjectName(QStringLiteral("basicSendTimer"));
    periodTimer->setObjectName(QStringLiteral("periodTimer"));
    usetimeTimer->setObjectName(QStringLiteral("usetimeTimer"));

    ui->setupUi(this);
    ui->DLCLineEdit->setEnabled(false);
    // The ID takes eight hex digits, and the data takes up to eight hex bytes separated by spaces.
    ui->frameIDLineEdit->setInputMask(QStringLiteral("HHHHHHHH"));
    ui->sendDataLineEdit->setInputMask(QStringLiteral("HH HH HH HH HH HH HH HH"));

    ui->upgradeTypeComboBox->addItem(S32TypeText);
    ui->upgradeTypeComboBox->addItem(SimcomTypeText);
    ui->upgradeTimeLabel->setText(QStringLiteral("用时：00:00:00"));
    ui->filepathProgressBar->hide();

    // The rows must exist before selector 0 fills them from the settings.
    buildPeriodRows();
    saveOrLoadParams(0);
    connect(ui->frameNumSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, [this](int frames) {
        // Forwarded into the player's thread, so the frames-per-tick setting also changes during a
        // running playback.
        QMetaObject::invokeMethod(player, [p = player, frames] { p->setFramesPerTick(frames); });
    });

    connect(basicSendTimer, &QTimer::timeout, this, &CanBusOperation::doBasicSendTimeout);
    connect(periodTimer, &QTimer::timeout, this, &CanBusOperation::doPeriodTimeout);
    connect(usetimeTimer, &QTimer::timeout, this, &CanBusOperation::doUsetimeTimeout);

    // Frames of a player and an upgrade created here leave through this dialog; the program wires
    // its own straight to the router.
    if (!playbackPlayer)
        connect(player, &PlaybackPlayer::sendData, this, &CanBusOperation::sendData);
    if (!upgradeController)
        connect(upgrade, &CanUpgradeController::sendData, this, &CanBusOperation::sendData);
    connect(player, &PlaybackPlayer::lineCountKnown, this, [this](int lines) {
        // Progress signals are applied only while the play button shows StopText, so late signals
        // after a stop do not touch the hidden bar.
        if (ui->playButton->text() == StopText)
            ui->filepathProgressBar->setMaximum(lines);
    });
    connect(player, &PlaybackPlayer::progressChanged, this, [this](int index) {
        if (ui->playButton->text() == StopText)
            ui->filepathProgressBar->setValue(qMin(index, ui->filepathProgressBar->maximum()));
    });
    connect(player, &PlaybackPlayer::loopCompleted, this, [this](int count) {
        ui->filenameLabel->setText(QStringLiteral("已播放 %1 次：").arg(count));
        ui->filepathProgressBar->setValue(0);
    });
    connect(player, &PlaybackPlayer::finished, this, &CanBusOperation::doPlayFinished);
    connect(upgrade, &CanUpgradeController::stateTextChanged, this, &CanBusOperation::doUpgradeState);
    connect(upgrade, &CanUpgradeController::progressChanged, this, &CanBusOperation::doUpgradeProgress);
    connect(upgrade, &CanUpgradeController::finished, this, &CanBusOperation::doUpgradeFinished);
    connect(upgrade, &CanUpgradeController::refused, this, [this](const QString &text) {
        usetimeTimer->stop();
        showMessage(QMessageBox::Warning, WarningTitle, text);
    });

    // Loads the play path, then the upgrade inputs; selector 4 also fills the purpose list.
    saveOrLoadParams(2);
    saveOrLoadParams(4);
    // The conversion tabs share this settings object and file.
    ui->tabWidget->addTab(new BlfConvertWidget(settings, this), QStringLiteral("BLF转ASC/CSV"));
    ui->tabWidget->addTab(new DbcConvertWidget(settings, this), QStringLiteral("DBC转CSV"));
    ui->tabWidget->addTab(new DataHandleWidget(settings, this), QStringLiteral("数据处理"));
    showUpgradeFileSize();
    setUpgradeState(QStringLiteral("-/-"), false);

    // Every send control stays disabled until the CAN side reports it is open and ready.
    setCanState(false, false, false);
    // Runs for the dialog's whole life; rows that are unchecked or empty are skipped on each tick.
    periodTimer->start(PeriodTickMs);
}

CanBusOperation::~CanBusOperation()
{
    delete ui;
}

QTabWidget *CanBusOperation::tabWidget() const
{
    return ui->tabWidget;
}

// ---- sending ---------------------------------------------------------------------------------

void CanBusOperation::sendCanFrame(int channel, uint canid, const QByteArray &data)
{
    // The channel is passed through unchanged with the built frame.
    emit sendData(channel, CanFrameText::buildFrame(canid, data));
}

void CanBusOperation::sendTextFrame(int channel, const QString &canidText, const QString &dataText)
{
    sendCanFrame(channel, CanFrameText::parseCanId(canidText), CanFrameText::parseHexBytes(dataText));
}

void CanBusOperation::setCanState(bool opened, bool channelsOpened, bool ready)
{
    Q_UNUSED(channelsOpened)
    if (opened && ready) {
        ui->sendDataButton->setEnabled(true);
        ui->periodListWidget->setEnabled(true);
        ui->playButton->setEnabled(true);
        ui->upgradeStartButton->setEnabled(true);
        return;
    }
    if (ready)
        return;
    // Each running periodic row is unchecked and unlocked.
    for (int row = 0; row < PeriodScheduler::RowCount; ++row) {
        const PeriodRow &r = periodRows[size_t(row)];
        if (r.check->isChecked()) {
            r.check->setChecked(false);
            setPeriodRowRunning(row, false);
        }
    }
    // Playback and upgrade are stopped through their own click handlers, which take the stop
    // branch while the buttons show StopText.
    if (ui->playButton->text() == StopText)
        on_playButton_clicked();
    if (ui->upgradeStartButton->text() == StopText)
        on_upgradeStartButton_clicked();
    ui->sendDataButton->setEnabled(false);
    ui->periodListWidget->setEnabled(false);
    ui->playButton->setEnabled(false);
    ui->upgradeStartButton->setEnabled(false);
}

void CanBusOperation::on_sendDataButton_clicked()
{
    if (ui->sendDataButton->text() == StopText) {
        ui->sendDataButton->setText(SendText);
        ui->chanelComboBox->setEnabled(true);
        ui->frameIDLineEdit->setEnabled(true);
        ui->sendDataLineEdit->setEnabled(true);
        basicSendTimer->stop();
        return;
    }
    ui->sendDataButton->setText(StopText);
    ui->chanelComboBox->setEnabled(false);
    ui->frameIDLineEdit->setEnabled(false);
    ui->sendDataLineEdit->setEnabled(false);
    // The frame and channel are read once here, so edits made during the run do not reach the
    // frames.
    sentCount = 0;
    basicChannel = ui->chanelComboBox->currentIndex();
    basicFrame.sendType = CanBusTypes::SendType(ui->sendTypeComboBox->currentIndex());
    basicFrame.frameType = CanBusTypes::FrameType(ui->frameTypeComboBox->currentIndex());
    basicFrame.frameFormat = CanBusTypes::FrameFormat(ui->frameFormatComboBox->currentIndex());
    basicFrame.canid = CanFrameText::parseCanId(ui->frameIDLineEdit->text());
    basicFrame.data = CanFrameText::parseHexBytes(ui->sendDataLineEdit->text());
    qDebug() << "basic send channel" << basicChannel << "canid" << ui->frameIDLineEdit->text() << "data"
             << ui->sendDataLineEdit->text();
    // The first frame goes out one interval after the click, not at the click itself.
    basicSendTimer->start(ui->sendIntervalMsSpinBox->value());
}

void CanBusOperation::doBasicSendTimeout()
{
    // The spin box is read on every tick. With a value of 3, ticks 1 to 3 send and tick 4 stops,
    // so three frames are sent. A value of 0 stops on the first tick with nothing sent.
    ++sentCount;
    if (sentCount <= ui->sendFrameNumSpinBox->value()) {
        emit sendData(basicChannel, basicFrame);
        return;
    }
    ui->sendDataButton->setText(SendText);
    ui->chanelComboBox->setEnabled(true);
    ui->frameIDLineEdit->setEnabled(true);
    ui->sendDataLineEdit->setEnabled(true);
    basicSendTimer->stop();
}

void CanBusOperation::on_sendDataLineEdit_textChanged(const QString &arg1)
{
    QString text = arg1;
    text.remove(QLatin1Char(' '));
    // The DLC is half the number of hex digits with spaces removed. Example: "11 22 3" has five
    // digits and gives 2.
    ui->DLCLineEdit->setText(QString::number(text.size() / 2));
}

// ---- periodic rows ---------------------------------------------------------------------------

void CanBusOperation::buildPeriodRows()
{
    QListWidget *list = ui->periodListWidget;
    for (int i = 0; i < PeriodScheduler::RowCount; ++i) {
        auto *item = new QListWidgetItem(list);
        // Only the height is fixed; the list sets the width.
        item->setSizeHint(QSize(0, PeriodRowHeight));
        auto *frame = new QFrame(list);
        auto *layout = new QHBoxLayout(frame);
        layout->setContentsMargins(4, 2, 4, 2);

        auto *check = new QCheckBox(QStringLiteral("启用"), frame);
        connect(check, &QCheckBox::clicked, this, &CanBusOperation::doPeriodCheckBox);
        auto *channel = new QComboBox(frame);
        // Every row gives its widgets the same object names.
        channel->setObjectName(QStringLiteral("comboBox"));
        channel->addItem(QStringLiteral("通道 0"), 0);
        channel->addItem(QStringLiteral("通道 1"), 1);
        auto *idLabel = new QLabel(QStringLiteral("自定义CANID%1:0x").arg(i + 1), frame);
        auto *canid = new QLineEdit(frame);
        canid->setObjectName(QStringLiteral("canidLineEdit"));
        canid->setFixedWidth(80);
        canid->setInputMask(QStringLiteral("HHHHHHHH"));
        auto *dataLabel = new QLabel(QStringLiteral("数据："), frame);
        auto *data = new QLineEdit(frame);
        data->setObjectName(QStringLiteral("dataLineEdit"));
        data->setInputMask(QStringLiteral("HH HH HH HH HH HH HH HH"));
        auto *periodLabel = new QLabel(QStringLiteral("周期(ms)："), frame);
        auto *period = new QSpinBox(frame);
        period->setObjectName(QStringLiteral("periodSpinBox"));
        // Default and range of the period in milliseconds; a stored value outside 10..30000 is
        // clamped by the spin box.
        period->setRange(10, 30000);
        period->setValue(100);

        for (QWidget *w :
             {static_cast<QWidget *>(check), static_cast<QWidget *>(channel), static_cast<QWidget *>(idLabel),
              static_cast<QWidget *>(canid), static_cast<QWidget *>(dataLabel), static_cast<QWidget *>(data),
              static_cast<QWidget *>(periodLabel), static_cast<QWidget *>(period)})
            layout->addWidget(w);
        list->setItemWidget(item, frame);
        // Only pointers are kept here; the widgets belong to each row's frame.
        periodRows[size_t(i)] = {check, channel, canid, data, period};
    }
}

// A running row locks its channel, ID, data and period, so its frame cannot change while it sends.
void CanBusOperation::setPeriodRowRunning(int row, bool running)
{
    const PeriodRow &r = periodRows[size_t(row)];
    r.channel->setEnabled(!running);
    r.canid->setEnabled(!running);
    r.data->setEnabled(!running);
    r.period->setEnabled(!running);
}

void CanBusOperation::doPeriodCheckBox(bool checked)
{
    for (int row = 0; row < PeriodScheduler::RowCount; ++row) {
        // The row is found by matching the signalling checkbox against each row's check.
        if (periodRows[size_t(row)].check == sender()) {
            setPeriodRowRunning(row, checked);
            return;
        }
    }
}

void CanBusOperation::doPeriodTimeout()
{
    for (int row = 0; row < PeriodScheduler::RowCount; ++row) {
        const PeriodRow &r = periodRows[size_t(row)];
        if (!r.check->isChecked())
            continue;
        // The masked fields read as blanks and separators when nothing was typed.
        const QString idText = r.canid->text().trimmed();
        const QString dataText = r.data->text().trimmed();
        if (idText.isEmpty() || dataText.isEmpty())
            continue;
        // The text is parsed on each send. The scheduler is given the row's period and tells
        // whether this tick is due.
        if (periodScheduler.tick(row, r.period->value()))
            sendTextFrame(r.channel->currentIndex(), idText, dataText);
    }
}

// ---- playback --------------------------------------------------------------------------------

bool CanBusOperation::isCanDataValid(const QByteArray &line, int &channel, QString &canid,
                                     QString &data) const
{
    // Playback line parsing belongs to playParser; the dialog only passes the call on.
    return playParser.isCanDataValid(line, channel, canid, data);
}

bool CanBusOperation::isTimeoutValid(const QByteArray &line, int &delayMs)
{
    return playParser.isTimeoutValid(line, delayMs);
}

void CanBusOperation::on_playTypeComboBox_currentIndexChanged(const QString &text)
{
    // Only the sequential and loop play types use the frame count and interval, so the other types
    // disable both. The comparison is on display text, so the combo texts must match these strings
    // exactly.
    const bool paced = text == QStringLiteral("顺序播放") || text == QStringLiteral("循环播放");
    ui->frameNumSpinBox->setEnabled(paced);
    ui->timeIntervalSpinBox->setEnabled(paced);
}

void CanBusOperation::on_channelComboBox_currentIndexChanged(int index)
{
    playChannel = index;
    // The channel is kept in three places: the dialog's playChannel, the parser and the player.
    playParser.setPlayChannel(index);
    QMetaObject::invokeMethod(player, [p = player, index] { p->setChannelIndex(index); });
}

void CanBusOperation::on_openFileToolButton_clicked()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开"), ui->filepathLineEdit->text(),
        QStringLiteral("CSV文件 (*.csv);;ASC文件 (*.asc);;TXT文件 (*.txt);;BLF文件 (*.blf);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    ui->filepathLineEdit->setText(path);
    // Selector 3 stores the chosen play path at once.
    saveOrLoadParams(3);
}

void CanBusOperation::on_playButton_clicked()
{
    if (ui->playButton->text() == PlayText) {
        // With no file, the click does nothing and the button stays on PlayText.
        if (ui->filepathLineEdit->text().isEmpty())
            return;
        ui->filepathProgressBar->setMaximum(InitialPlayProgressMax);
        ui->filepathProgressBar->setValue(0);
        ui->playButton->setText(StopText);
        ui->filenameLabel->setText(QStringLiteral("进度："));
        ui->filepathProgressBar->show();
        ui->filepathLineEdit->hide();
        ui->playTypeComboBox->setEnabled(false);
        ui->openFileToolButton->setEnabled(false);
        PlaybackPlayer::Settings play;
        play.path = ui->filepathLineEdit->text();
        play.playType = ui->playTypeComboBox->currentIndex();
        play.intervalMs = ui->timeIntervalSpinBox->value();
        play.framesPerTick = ui->frameNumSpinBox->value();
        play.channelIndex = playChannel;
        play.playTypeText = ui->playTypeComboBox->currentText();
        // The settings are captured by value, so the copy outlives this function until the
        // player's thread runs the call.
        QMetaObject::invokeMethod(player, [p = player, play] { p->start(play); });
        return;
    }
    // The display is reset at once, without waiting for the player to confirm the stop.
    showPlayStopped();
    QMetaObject::invokeMethod(player, [p = player] { p->stop(); });
}

void CanBusOperation::showPlayStopped()
{
    ui->playButton->setText(PlayText);
    ui->filenameLabel->setText(QStringLiteral("文件名："));
    ui->filepathProgressBar->hide();
    ui->filepathLineEdit->show();
    ui->playTypeComboBox->setEnabled(true);
    ui->openFileToolButton->setEnabled(true);
}

void CanBusOperation::doPlayFinished(const QString &failure)
{
    // A finish can arrive after the user already stopped, so the display is reset only if it still
    // shows running.
    if (ui->playButton->text() == StopText)
        showPlayStopped();
    if (!failure.isEmpty())
        showMessage(QMessageBox::Warning, WarningTitle, failure);
}

void CanBusOperation::doFileSendTimeout()
{
    // The player owns the file-send timing; this only forwards the call to its thread.
    QMetaObject::invokeMethod(player, [p = player] { p->doFileSendTimeout(); });
}

// ---- upgrade ---------------------------------------------------------------------------------

void CanBusOperation::refillPurposes(int typeIndex)
{
    QComboBox *box = ui->filePurposeComboBox;
    box->clear();
    // The purpose list depends on the type text. Each item's data is the purpose value later
    // copied into the upgrade request.
    if (ui->upgradeTypeComboBox->itemText(typeIndex).contains(SimcomTypeText)) {
        box->addItem(QStringLiteral("外设程序"), 1);
        box->addItem(QStringLiteral("车台(MPU)程序"), 2);
        box->addItem(QStringLiteral("定位模块"), 3);
        box->addItem(QStringLiteral("文件导入"), 4);
        box->addItem(QStringLiteral("录音文件"), 5);
    } else {
        box->addItem(QStringLiteral("MCU程序"), int(CanUpgradeProtocol::S32Purpose));
    }
}

void CanBusOperation::on_upgradeTypeComboBox_currentIndexChanged(int index)
{
    refillPurposes(index);
}

void CanBusOperation::showUpgradeFileSize()
{
    const QFileInfo info(ui->upgradePathLineEdit->text());
    // A missing file shows a size of 0.
    ui->upgradeSizeLabel->setText(QStringLiteral("文件大小：%1 B").arg(info.exists() ? info.size() : 0));
}

void CanBusOperation::on_upgradePathButton_clicked()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("打开"), ui->upgradePathLineEdit->text(),
                                     QStringLiteral("BIN文件 (*.bin);;HEX文件 (*.hex);;所有文件 (*.*)"));
    if (path.isEmpty())
        return;
    ui->upgradePathLineEdit->setText(path);
    saveOrLoadParams(5);
    showUpgradeFileSize();
}

void CanBusOperation::setUpgradeState(const QString &text, bool failure)
{
    ui->upgradeStateLabel->setText(text);
    // Red bold text marks a failure; blue bold text marks any other state.
    ui->upgradeStateLabel->setStyleSheet(failure ? QStringLiteral("color: red; font-weight: bold;")
                                                 : QStringLiteral("color: blue; font-weight: bold;"));
}

void CanBusOperation::on_upgradeStartButton_clicked()
{
    if (ui->upgradeStartButton->text() == StopText) {
        // The display is reset first; the controller's stop then runs in its own thread.
        stopUpgradeDisplay();
        QMetaObject::invokeMethod(upgrade, [u = upgrade] { u->stop(); });
        return;
    }
    ui->upgradeStartButton->setText(StopText);
    CanUpgradeController::Request request;
    request.packetLen = ui->packetLenSpinBox->value();
    request.purpose = quint8(ui->filePurposeComboBox->currentData().toInt());
    request.path = ui->upgradePathLineEdit->text();
    request.version = ui->upgradeVersionLineEdit->text();
    // On these refusals nothing is sent and the button keeps "停止" until it is clicked again.
    if (request.path.isEmpty() || request.version.isEmpty()) {
        showMessage(QMessageBox::Warning, WarningTitle,
                    request.path.isEmpty() ? QStringLiteral("请指定升级包路径")
                                           : QStringLiteral("请指定升级包版本号"));
        return;
    }
    // Selector 5 stores the upgrade inputs once they pass the checks, before the upgrade starts.
    saveOrLoadParams(5);

    elapsedSeconds = 0;
    usetimeTimer->start(UsetimeTickMs);
    ui->upgradeTimeLabel->setText(QStringLiteral("用时：00:00:00"));
    ui->upgradeProgressBar->setValue(0);
    QMetaObject::invokeMethod(upgrade, [u = upgrade, request] { u->start(request); });
}

void CanBusOperation::stopUpgradeDisplay()
{
    ui->upgradeStartButton->setText(StartText);
    usetimeTimer->stop();
}

void CanBusOperation::doUpgradeFinished(CanUpgradeController::State state, const QString &failure)
{
    if (ui->upgradeStartButton->text() == StopText)
        stopUpgradeDisplay();
    // A failure message is shown only for a failed state that carries text; other endings stay
    // silent.
    if (state == CanUpgradeController::State::Failed && !failure.isEmpty())
        showMessage(QMessageBox::Warning, WarningTitle, failure);
}

void CanBusOperation::doJ1939_21ChannelTimeout()
{
    QMetaObject::invokeMethod(upgrade, [u = upgrade] { u->doJ1939_21ChannelTimeout(); });
}

void CanBusOperation::doUpgradeTimeout()
{
    QMetaObject::invokeMethod(upgrade, [u = upgrade] { u->doUpgradeTimeout(); });
}

void CanBusOperation::doUsetimeTimeout()
{
    ++elapsedSeconds;
    // Hours wrap at 24. Example: 90061 seconds gives 25 hours, shown as "01:01:01".
    ui->upgradeTimeLabel->setText(QStringLiteral("用时：%1:%2:%3")
                                      .arg(twoDigits((elapsedSeconds / 3600) % 24))
                                      .arg(twoDigits((elapsedSeconds / 60) % 60))
                                      .arg(twoDigits(elapsedSeconds % 60)));
}

void CanBusOperation::doUpgradeState(const QString &text, bool failure)
{
    setUpgradeState(text, failure);
}

void CanBusOperation::doUpgradeProgress(qint64 value, qint64 maximum)
{
    // The bar counts in ints; very large files are shown in KiB.
    const int shift = maximum > std::numeric_limits<int>::max() ? 10 : 0;
    ui->upgradeProgressBar->setMaximum(int(maximum >> shift));
    ui->upgradeProgressBar->setValue(int(value >> shift));
}

// ---- settings --------------------------------------------------------------------------------

void CanBusOperation::saveOrLoadParams(int which)
{
    // Selectors 0 and 1 cover the periodic rows, 2 and 3 the play path, and 4 and 5 the upgrade
    // inputs. In each pair the even one loads and the odd one saves.
    switch (which) {
    case 0:
    case 1: {
        settings->beginGroup(PeriodGroup);
        for (int i = 0; i < PeriodScheduler::RowCount; ++i) {
            const PeriodRow &r = periodRows[size_t(i)];
            const QString n = QString::number(i);
            if (which == 0) {
                r.channel->setCurrentIndex(
                    qBound(0, settings->value(QStringLiteral("CANCH_") + n, 0).toInt(), 1));
                r.canid->setText(settings->value(QStringLiteral("CANID_") + n).toString());
                r.data->setText(settings->value(QStringLiteral("CANDATA_") + n).toString());
                // With no stored value the default of 0 falls below the spin box minimum, which
                // clamps it to 10.
                r.period->setValue(settings->value(QStringLiteral("CANPERIOD_") + n, 0).toInt());
            } else {
                settings->setValue(QStringLiteral("CANCH_") + n, r.channel->currentIndex());
                settings->setValue(QStringLiteral("CANID_") + n, r.canid->text());
                settings->setValue(QStringLiteral("CANDATA_") + n, r.data->text());
                settings->setValue(QStringLiteral("CANPERIOD_") + n, r.period->value());
            }
        }
        settings->endGroup();
        break;
    }
    case 2:
        settings->beginGroup(PlayGroup);
        ui->filepathLineEdit->setText(settings->value(QStringLiteral("playPath")).toString());
        settings->endGroup();
        break;
    case 3:
        settings->beginGroup(PlayGroup);
        settings->setValue(QStringLiteral("playPath"), ui->filepathLineEdit->text());
        settings->endGroup();
        break;
    case 4: {
        settings->beginGroup(UpgradeGroup);
        ui->upgradePathLineEdit->setText(settings->value(QStringLiteral("upgradePath")).toString());
        ui->upgradeVersionLineEdit->setText(settings->value(QStringLiteral("upgradeVersion")).toString());
        // A stored type index is clamped to the combo's items.
        const int typeIndex = qBound(0, settings->value(QStringLiteral("upgradeIndex"), 0).toInt(),
                                     ui->upgradeTypeComboBox->count() - 1);
        ui->upgradeTypeComboBox->setCurrentIndex(typeIndex);
        // setCurrentIndex emits no change signal when the index is already current, so the
        // purposes are filled here directly.
        refillPurposes(typeIndex);
        ui->packetLenSpinBox->setValue(settings->value(QStringLiteral("packetLen"), 0).toInt());
        const int fileIndex = settings->value(QStringLiteral("fileIndex"), 0).toInt();
        // A stored purpose index outside the refilled list falls back to the first item.
        ui->filePurposeComboBox->setCurrentIndex(
            fileIndex >= 0 && fileIndex < ui->filePurposeComboBox->count() ? fileIndex : 0);
        settings->endGroup();
        break;
    }
    case 5:
        settings->beginGroup(UpgradeGroup);
        settings->setValue(QStringLiteral("upgradePath"), ui->upgradePathLineEdit->text());
        settings->setValue(QStringLiteral("upgradeVersion"), ui->upgradeVersionLineEdit->text());
        settings->setValue(QStringLiteral("upgradeIndex"), ui->upgradeTypeComboBox->currentIndex());
        settings->setValue(QStringLiteral("fileIndex"), ui->filePurposeComboBox->currentIndex());
        settings->setValue(QStringLiteral("packetLen"), ui->packetLenSpinBox->value());
        settings->endGroup();
        break;
    default: // the conversion tabs keep their own groups in the same file
        break;
    }
    // Odd selectors save, and sync writes those values to the file at once.
    if (which % 2 == 1)
        settings->sync();
}

// ---- messages --------------------------------------------------------------------------------

void CanBusOperation::showMessage(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // messageShown is emitted for every message; a box appears only while messageBoxesShown is
    // set.
    emit messageShown(title, text);
    if (!messageBoxesShown)
        return;
    // Not modal: a message about playback or an upgrade must not hold up the program meanwhile.
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    // Each box deletes itself on close, so repeated messages do not pile up as children of the
    // dialog.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
