/*
 * Dialog for the CAN adapter and its two channels, and the link between the main window and the
 * CanBusDevice. The lists are filled in the constructor, and the saved choices are loaded after a
 * delay from a separate settings object, which stores list indices rather than values. openDevice
 * pushes both channels' settings to the device, opens it, saves the choices and then listens for
 * device errors until closeDevice. setRpm and setSpeed encode values into the hex templates shown
 * in the dialog and send the frames through sendData. Device errors reach the user through one
 * reused message box and are passed on as canError.
 */
#include "modules/canbusparameter/canbusparameter.h"
#include "ui_canbusparameter.h"

#include "can/canbusdevice.h"
#include "can/canbusdeviceinfo.h"
#include "can/canframetext.h"
#include "simulation/enginepayload.h"

#include <QIntValidator>
#include <QMessageBox>
#include <QMetaEnum>
#include <QTimer>

namespace
{
// Item order is the index that gets saved: index 0 is 1000 Kbps, the default baudrateId.
const int BaudRatesKbps[] = {1000, 800, 500, 250, 125, 100, 50, 20, 10, 5};
// The adapter index list offers 0 to 6.
constexpr int AdapterIndexCount = 7;
// Rpm and speed frames both go out on channel 0.
constexpr int RpmChannel = 0;
constexpr int SpeedChannel = 0;
constexpr int MaxMinRpm = 999; // three digits
} // namespace

CanBusParameter::CanBusParameter(CanBusDevice *device, QWidget *parent)
    : QDialog(parent), ui(new Ui::CanBusParameter), device(device), messageBox(new QMessageBox(this))
{
    ui->setupUi(this);

    // Each port's second member is shown and its first is kept as item data, which openDevice
    // passes to the device as its type.
    for (const auto &port : CanBusDeviceInfo::availablePorts())
        ui->devComboBox->addItem(port.second, port.first);
    for (int i = 0; i < AdapterIndexCount; ++i)
        ui->indexComboBox->addItem(QString::number(i));
    for (QComboBox *baud : {ui->baudrate0ComboBox, ui->baudrate1ComboBox}) {
        for (int kbps : BaudRatesKbps)
            baud->addItem(QStringLiteral("%1 Kbps").arg(kbps), kbps);
    }
    for (QComboBox *filter : {ui->filterType0ComboBox, ui->filterType1ComboBox}) {
        filter->addItem(QStringLiteral("双滤波"), int(CanBusDevice::DualFilter));
        filter->addItem(QStringLiteral("单滤波"), int(CanBusDevice::SingleFilter));
        // Index 1 is the single filter, the same default index the settings file uses.
        filter->setCurrentIndex(1);
    }
    for (QComboBox *mode : {ui->workMode0ComboBox, ui->workMode1ComboBox}) {
        mode->addItem(QStringLiteral("正常"), int(CanBusDevice::NormalMode));
        mode->addItem(QStringLiteral("只听"), int(CanBusDevice::ListenOnlyMode));
    }

    // The brake's minimum speed takes digits only: a typed letter would silently mean 0 rpm.
    ui->minRpmLineEdit->setValidator(new QIntValidator(0, MaxMinRpm, ui->minRpmLineEdit));

    // Connected after the lists are filled, so the change signals from addItem are not seen; the
    // two direct calls below fill the timer fields for the initial choice.
    connect(ui->baudrate0ComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CanBusParameter::doCurrentIndex0Changed);
    connect(ui->baudrate1ComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &CanBusParameter::doCurrentIndex1Changed);
    doCurrentIndex0Changed(ui->baudrate0ComboBox->currentIndex());
    doCurrentIndex1Changed(ui->baudrate1ComboBox->currentIndex());

    // Each change of the row limit is saved to the file at once and passed on.
    connect(ui->maxRowsSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int value) {
        accessSettings(SaveAdditionInfo);
        emit maxRowsValueChanged(value);
    });

    // Loading waits LoadSettingsDelayMs after construction; deviceInfo is emitted only then, with
    // the loaded adapter choice.
    QTimer::singleShot(LoadSettingsDelayMs, this, [this]() {
        accessSettings(LoadCanParams);
        accessSettings(LoadAdditionInfo);
    });
}

CanBusParameter::~CanBusParameter()
{
    delete ui;
}

void CanBusParameter::accessSettings(int mode)
{
    switch (mode) {
    case LoadCanParams: {
        // Choices not present in the lists are left as they were by applyCanParams.
        applyCanParams(settings.loadCanParams());
        emit deviceInfo(ui->devComboBox->currentText(), ui->devComboBox->currentData().toInt(),
                        ui->indexComboBox->currentIndex());
        break;
    }
    case SaveCanParams:
        settings.saveCanParams(currentCanParams());
        break;
    case LoadAdditionInfo: {
        // setValue already saves and emits when the value changes; the explicit emit below also
        // covers the case where the stored value equals the current one.
        ui->maxRowsSpinBox->setValue(settings.loadMaxRows());
        emit maxRowsValueChanged(ui->maxRowsSpinBox->value());
        break;
    }
    case SaveAdditionInfo:
        settings.saveMaxRows(ui->maxRowsSpinBox->value());
        break;
    default:
        break;
    }
}

CanParamsSettings CanBusParameter::currentCanParams() const
{
    CanParamsSettings params;
    params.devtypeIndex = ui->devComboBox->currentIndex();
    params.deviceIndex = ui->indexComboBox->currentIndex();
    // Both channels are read in the same order from paired arrays, so index ch is always the same
    // channel across all five.
    const QLineEdit *codes[] = {ui->accessCode0LineEdit, ui->accessCode1LineEdit};
    const QLineEdit *masks[] = {ui->maskCode0LineEdit, ui->maskCode1LineEdit};
    const QComboBox *filters[] = {ui->filterType0ComboBox, ui->filterType1ComboBox};
    const QComboBox *modes[] = {ui->workMode0ComboBox, ui->workMode1ComboBox};
    const QComboBox *bauds[] = {ui->baudrate0ComboBox, ui->baudrate1ComboBox};
    for (int ch = 0; ch < 2; ++ch) {
        params.channels[ch].accessCode = codes[ch]->text();
        params.channels[ch].maskCode = masks[ch]->text();
        // Combo indices are stored, not item data: a saved filterType of 1 means the second list
        // entry, whatever its value.
        params.channels[ch].filterType = filters[ch]->currentIndex();
        params.channels[ch].workMode = modes[ch]->currentIndex();
        params.channels[ch].baudrateId = bauds[ch]->currentIndex();
    }
    return params;
}

void CanBusParameter::applyCanParams(const CanParamsSettings &params)
{
    // An index the lists do not have (a file from another machine) keeps the current choice.
    const auto select = [](QComboBox *box, int index) {
        if (index >= 0 && index < box->count())
            box->setCurrentIndex(index);
    };
    select(ui->devComboBox, params.devtypeIndex);
    select(ui->indexComboBox, params.deviceIndex);
    QLineEdit *codes[] = {ui->accessCode0LineEdit, ui->accessCode1LineEdit};
    QLineEdit *masks[] = {ui->maskCode0LineEdit, ui->maskCode1LineEdit};
    QComboBox *filters[] = {ui->filterType0ComboBox, ui->filterType1ComboBox};
    QComboBox *modes[] = {ui->workMode0ComboBox, ui->workMode1ComboBox};
    QComboBox *bauds[] = {ui->baudrate0ComboBox, ui->baudrate1ComboBox};
    for (int ch = 0; ch < 2; ++ch) {
        codes[ch]->setText(params.channels[ch].accessCode);
        masks[ch]->setText(params.channels[ch].maskCode);
        select(filters[ch], params.channels[ch].filterType);
        select(modes[ch], params.channels[ch].workMode);
        select(bauds[ch], params.channels[ch].baudrateId);
    }
}

void CanBusParameter::configureChannel(int channel)
{
    const QLineEdit *code = channel == 0 ? ui->accessCode0LineEdit : ui->accessCode1LineEdit;
    const QLineEdit *mask = channel == 0 ? ui->maskCode0LineEdit : ui->maskCode1LineEdit;
    const QComboBox *filter = channel == 0 ? ui->filterType0ComboBox : ui->filterType1ComboBox;
    const QComboBox *mode = channel == 0 ? ui->workMode0ComboBox : ui->workMode1ComboBox;
    const QComboBox *baud = channel == 0 ? ui->baudrate0ComboBox : ui->baudrate1ComboBox;

    // The access and mask codes are parsed from the edit's text; CanFrameText decides what an
    // unparsable text becomes.
    const uint accessCode = CanFrameText::parseCanId(code->text());
    const uint accessMask = CanFrameText::parseCanId(mask->text());
    // Unlike the saved settings, the device gets each combo's item data: the enum value and the
    // rate in Kbps.
    const auto filterType = CanBusDevice::FilterType(filter->currentData().toInt());
    const auto workMode = CanBusDevice::WorkMode(mode->currentData().toInt());
    const int kbps = baud->currentData().toInt();

    device->setAccessCode(channel, accessCode);
    device->setAccessMask(channel, accessMask);
    device->setFilterType(channel, filterType);
    device->setWorkMode(channel, workMode);
    device->setBaudRate(channel, kbps);
    // Logs the channel's applied settings, with the enums by name through QMetaEnum.
    qInfo() << QStringLiteral("CAN%1").arg(channel) << CanFrameText::canIdText(accessCode, false)
            << CanFrameText::canIdText(accessMask, false)
            << QMetaEnum::fromType<CanBusDevice::FilterType>().valueToKey(filterType)
            << QMetaEnum::fromType<CanBusDevice::WorkMode>().valueToKey(workMode) << kbps;
}

bool CanBusParameter::openDevice()
{
    // Both channels are set on the device before open, so open starts with the settings shown in
    // the dialog.
    configureChannel(0);
    configureChannel(1);
    const int devtype = ui->devComboBox->currentData().toInt();
    const int devid = ui->indexComboBox->currentIndex();
    // On failure the settings are not saved and the configuration stays editable.
    if (!device->open(devtype, devid)) {
        showError(
            QStringLiteral("CAN打开失败：%1 \n[ 请检查是否CAN被占用或未连接 ]\t").arg(device->errorString()));
        return false;
    }
    // Only a configuration that opened is written to the file.
    accessSettings(SaveCanParams);
    // UniqueConnection keeps repeated open calls from delivering each error more than once.
    connect(device, &CanBusDevice::error, this, &CanBusParameter::doDeviceError, Qt::UniqueConnection);
    // The configuration is locked while the device is open, so the shown values stay the ones
    // applied.
    ui->canConfigGroupBox->setEnabled(false);
    return true;
}

void CanBusParameter::closeDevice()
{
    // Only this dialog's own receiver lets go: the traffic core stays connected to the device for
    // the next start.
    disconnect(device, &CanBusDevice::error, this, &CanBusParameter::doDeviceError);
    device->close();
    ui->canConfigGroupBox->setEnabled(true);
}

int CanBusParameter::refreshCycle() const
{
    return ui->refreshCycleSpinBox->value();
}

bool CanBusParameter::brakeRpm(int *minRpm) const
{
    bool ok = false;
    // An empty edit makes toInt fail, so minRpm becomes 0; the validator keeps typed values within
    // 0 to 999.
    const int value = ui->minRpmLineEdit->text().toInt(&ok, 10);
    // minRpm may be null when only the brake state is wanted.
    if (minRpm)
        *minRpm = ok ? value : 0;
    return ui->brakeCheckBox->isChecked();
}

void CanBusParameter::setRpm(int rpm)
{
    // The current template bytes are the base; EnginePayload writes the rpm into them.
    const QByteArray payload =
        EnginePayload::encodeRpm(CanFrameText::parseHexBytes(ui->rpmDataLineEdit->text()), rpm);
    const QString text = CanFrameText::toHexText(payload);
    // The edited bytes are written back, so the next call starts from the frame that was last
    // sent.
    ui->rpmDataLineEdit->setText(text);
    sendCanData(RpmChannel, ui->rpmCanidLineEdit->text(), text);
}

void CanBusParameter::setSpeed(double kmh)
{
    // Brake and clutch states are encoded into the speed frame alongside the speed.
    const QByteArray payload =
        EnginePayload::encodeSpeed(CanFrameText::parseHexBytes(ui->speedDataLineEdit->text()), kmh,
                                   ui->brakeCheckBox->isChecked(), ui->clutchCheckBox->isChecked());
    const QString text = CanFrameText::toHexText(payload);
    ui->speedDataLineEdit->setText(text);
    sendCanData(SpeedChannel, ui->speedCanidLineEdit->text(), text);
}

int CanBusParameter::maxFrameCountInSecond(int channel) const
{
    // Uses the rate the device reports for the channel, not the dialog's current choice.
    const int kbps = device->baudRate(channel);
    const int frames = EnginePayload::maxFrameCountInSecond(kbps);
    qDebug() << "maxFlux" << frames << "baudrate" << kbps << "extendbits" << 136;
    return frames;
}

void CanBusParameter::sendCanData(int channel, QString canid, QString data)
{
    emit sendData(channel, CanFrameText::frameFromText(canid, data));
}

void CanBusParameter::doCurrentIndex0Changed(int index)
{
    // The index comes from the signal, so the item data read is the newly chosen rate in Kbps.
    const int kbps = ui->baudrate0ComboBox->itemData(index).toInt();
    // The device turns the rate into the text of its two timer values.
    ui->timer00LineEdit->setText(device->timer0(kbps));
    ui->timer01LineEdit->setText(device->timer1(kbps));
}

void CanBusParameter::doCurrentIndex1Changed(int index)
{
    const int kbps = ui->baudrate1ComboBox->itemData(index).toInt();
    ui->timer10LineEdit->setText(device->timer0(kbps));
    ui->timer11LineEdit->setText(device->timer1(kbps));
}

void CanBusParameter::doDeviceError(int channel, uint errCode, const QByteArray &passive, uchar arLost)
{
    qInfo() << "error channel" << channel << "errCode" << errCode << "passive" << passive.toHex().toUpper()
            << "arLost" << arLost;
    // The box shows the device's own error text; the details go to the log above and out through
    // canError.
    showError(QStringLiteral("CAN(%1)错误：%2 \t").arg(channel).arg(device->errorString()));
    // Emitted even when the box was already up and the message was dropped.
    emit canError(channel, errCode, passive, arLost);
}

void CanBusParameter::showError(const QString &text)
{
    // A second error while the box is up is dropped, not queued.
    if (messageBox->isVisible())
        return;
    messageBox->setIcon(QMessageBox::Critical);
    messageBox->setWindowTitle(QStringLiteral("错误"));
    messageBox->setText(text);
    // show() keeps the box non-modal, so the dialog and the traffic keep running while it is up.
    messageBox->show();
}
