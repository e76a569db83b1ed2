#ifndef FEATURELOCKOPERATION_H
#define FEATURELOCKOPERATION_H

#include "can/canbusdata.h"

#include <QDialog>

namespace Ui
{
class FeatureLockOperation;
}

// "锁车控制 - 通道 0": the terminal's side of a lock protocol by hand. Each button sends the
// trigger frame with its command code in the first byte; the terminal ID and fixed key can be
// written into the data behind it.
class FeatureLockOperation : public QDialog
{
    Q_OBJECT
public:
    explicit FeatureLockOperation(QWidget *parent = nullptr);
    ~FeatureLockOperation() override;

    static constexpr int IdDigit = 4; // terminal ID from byte 2 on

signals:
    void sendData(int channel, CanBusData canData);

public slots:
    void on_bindButton_clicked();
    void on_unbindButton_clicked();
    void on_unlockButton_clicked();
    void on_lockButton_clicked();
    void on_assignGPSIDCheckBox_clicked(bool checked);
    void on_solidkeyCheckBox_clicked(bool checked);

private:
    void sendCommand(const char *code);
    // Writes text into the 16 data digits from position on, as far as it fits.
    void splice(int position, const QString &text);

    Ui::FeatureLockOperation *ui;
};

#endif // FEATURELOCKOPERATION_H
