/*
 * Builds lock protocol trigger frames from the dialog's CAN identifier and data fields and emits
 * them on channel 0. The command buttons overwrite the first two characters of the data text. The
 * two check boxes instead rewrite the data as 16 digits, spliced with the terminal ID or the fixed
 * key, or with zeros of the same length when unticked.
 */
#include "modules/ecufeaturemodules/featurelockoperation.h"

#include "can/canframetext.h"
#include "ui_featurelockoperation.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLockPanel, "kestrel.lock.panel")

namespace
{
// Eight data bytes written as hex digits.
constexpr int DataDigits = 16;

QString compactDigits(const QString &text)
{
    QString out;
    for (const QChar ch : text) {
        if (!ch.isSpace())
            out.append(ch);
    }
    return out;
}

// "0102..." as "01 02 ...".
QString pairs(const QString &digits)
{
    QString out;
    for (int i = 0; i < digits.size(); i += 2) {
        if (i)
            out.append(QLatin1Char(' '));
        out.append(digits.mid(i, 2));
    }
    return out;
}
} // namespace

FeatureLockOperation::FeatureLockOperation(QWidget *parent)
    : QDialog(parent), ui(new Ui::FeatureLockOperation)
{
    ui->setupUi(this);
}

FeatureLockOperation::~FeatureLockOperation()
{
    delete ui;
}

void FeatureLockOperation::sendCommand(const char *code)
{
    QString text = ui->lockTriggerDataLineEdit->text();
    // Only the first two characters of the text as typed are replaced: "00 11 22" with code "03"
    // becomes "03 11 22". The edited text is also written back, so the field shows what was sent.
    text.replace(0, 2, QLatin1String(code));
    emit sendData(0, CanFrameText::frameFromText(ui->lockTriggerCanidLineEdit->text(), text));
    ui->lockTriggerDataLineEdit->setText(text);
}

void FeatureLockOperation::on_bindButton_clicked()
{
    sendCommand("01");
}

void FeatureLockOperation::on_unbindButton_clicked()
{
    sendCommand("02");
}

void FeatureLockOperation::on_unlockButton_clicked()
{
    sendCommand("03");
}

void FeatureLockOperation::on_lockButton_clicked()
{
    sendCommand("04");
}

void FeatureLockOperation::splice(int position, const QString &text)
{
    QString digits =
        compactDigits(ui->lockTriggerDataLineEdit->text()).leftJustified(DataDigits, QLatin1Char('0'));
    digits.truncate(DataDigits);
    // Writes only what fits: at position 12, a six-digit key is cut to text.left(4) and lands on
    // digits 12 to 15. A position of 16 or more writes nothing.
    if (position < DataDigits)
        digits.replace(position, qMin(text.size(), DataDigits - position), text.left(DataDigits - position));
    qCDebug(lcLockPanel) << "data" << digits;
    ui->lockTriggerDataLineEdit->setText(pairs(digits));
}

void FeatureLockOperation::on_assignGPSIDCheckBox_clicked(bool checked)
{
    const QString gpsid = ui->GPSIDLineEdit->text();
    splice(IdDigit, checked ? gpsid : QString(gpsid.size(), QLatin1Char('0')));
}

void FeatureLockOperation::on_solidkeyCheckBox_clicked(bool checked)
{
    const QString key = ui->solidkeyLineEdit->text();
    // The key follows the terminal ID, so its position depends on the ID field's current length:
    // an eight-digit ID puts the key at digit 12.
    splice(IdDigit + ui->GPSIDLineEdit->text().size(), checked ? key : QString(key.size(), QLatin1Char('0')));
}
