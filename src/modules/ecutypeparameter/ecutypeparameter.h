#ifndef ECUTYPEPARAMETER_H
#define ECUTYPEPARAMETER_H

#include <QDialog>

namespace Ui
{
class EcuTypeParameter;
}

// "ECU配置": which ECU maker and engine maker the simulator imitates. The choice is kept in
// "Configs/EcuTypeParameter.ini" and announced 500 ms after start and at every close.
class EcuTypeParameter : public QDialog
{
    Q_OBJECT
public:
    static constexpr const char *SettingsFile = "Configs/EcuTypeParameter.ini";
    static constexpr int AnnounceDelayMs = 500;

    explicit EcuTypeParameter(QWidget *parent = nullptr);
    ~EcuTypeParameter() override;

    QString ecuBrand() const;
    QString engineVendor() const;

public slots:
    void controlStateChanged(bool opened, bool channelsOpened, bool ready);

signals:
    void ecuTypeChanged(QString ecuBrand, QString engineVendor);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void announce();

    Ui::EcuTypeParameter *ui;
};

#endif // ECUTYPEPARAMETER_H
