#ifndef TEAVERIFYTOOL_H
#define TEAVERIFYTOOL_H

#include "protocols/teacipher.h"

#include <QWidget>

namespace Ui
{
class TeaVerifyTool;
}

// "TEA算法校验": deciphers by hand the KangMingSi terminal's activation frames (three frames,
// two-block chaining) or one command frame, given the ECU's seed answer and the key, shows the
// plaintext in frame layout and the fields the ECU uses, and says whether an activation's check
// bytes match the seed. Keeps its own key; changes nothing in the lock simulation.
class TeaVerifyTool : public QWidget
{
    Q_OBJECT
public:
    explicit TeaVerifyTool(QWidget *parent = nullptr);
    ~TeaVerifyTool() override;

    const TeaCipher::Key &key() const { return lockKey; }

public slots:
    void on_activeRadioButton_clicked();
    void on_handshakeRadioButton_clicked();
    void on_decryptButton_clicked();
    void on_clearInputButton_clicked();
    void on_teaShowButton_clicked();

private:
    void decipherActivation(const QByteArray &iv, const QByteArray &seed);
    void decipherCommand(const QByteArray &iv);
    void clearResults();
    void showResult(bool ok, const QString &text);

    Ui::TeaVerifyTool *ui;
    TeaCipher::Key lockKey = TeaCipher::defaultKey();
};

#endif // TEAVERIFYTOOL_H
