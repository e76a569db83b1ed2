/*
 * Deciphers lock protocol frames typed as hex, using a key parsed from the key field and a
 * chaining value derived from the ECU's 8-byte seed answer. The decrypt button parses the key into
 * lockKey, checks the seed and then, by the selected radio button, takes either the three-frame
 * activation path or the single command frame path. Both paths fill the same result fields, which
 * the radio buttons relabel, and report through a green or red result line. Input that is too
 * short clears the results instead.
 */
#include "modules/ecufeaturemodules/teaverifytool.h"

#include "can/canframetext.h"
#include "ui_teaverifytool.h"

namespace
{
// The show button's text doubles as its state: on_teaShowButton_clicked compares it with ShowText,
// so any other text counts as expanded.
const char ShowText[] = "展开 TEA算法校验工具";
const char HideText[] = "隐藏 TEA算法校验工具";
constexpr int FrameBytes = 8;
// Two TEA blocks of plaintext carried by the three activation frames.
constexpr int ActivationBytes = 16;

QByteArray bytesOf(const QLineEdit *edit)
{
    return CanFrameText::parseHexBytes(edit->text());
}
} // namespace

TeaVerifyTool::TeaVerifyTool(QWidget *parent) : QWidget(parent), ui(new Ui::TeaVerifyTool)
{
    ui->setupUi(this);
    ui->teaAlgoGroupBox->hide();
}

TeaVerifyTool::~TeaVerifyTool()
{
    delete ui;
}

void TeaVerifyTool::on_teaShowButton_clicked()
{
    const bool show = ui->teaShowButton->text() == QString::fromUtf8(ShowText);
    ui->teaShowButton->setText(QString::fromUtf8(show ? HideText : ShowText));
    ui->teaAlgoGroupBox->setVisible(show);
}

void TeaVerifyTool::on_activeRadioButton_clicked()
{
    // Activation mode uses all three cipher and plaintext frames, so the second and third rows are
    // shown again.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->ciphertext2LineEdit), static_cast<QWidget *>(ui->ciphertext3LineEdit),
          static_cast<QWidget *>(ui->plaintext2LineEdit), static_cast<QWidget *>(ui->plaintext3LineEdit),
          static_cast<QWidget *>(ui->ciphertext2Label), static_cast<QWidget *>(ui->ciphertext3Label),
          static_cast<QWidget *>(ui->plaintext2Label), static_cast<QWidget *>(ui->plaintext3Label)})
        w->show();
    ui->decryptSeedLabel->setText(tr("SEED：0x"));
    ui->manualKeyLabel->setText(tr("手动密钥：0x"));
}

void TeaVerifyTool::on_handshakeRadioButton_clicked()
{
    for (QWidget *w :
         {static_cast<QWidget *>(ui->ciphertext2LineEdit), static_cast<QWidget *>(ui->ciphertext3LineEdit),
          static_cast<QWidget *>(ui->plaintext2LineEdit), static_cast<QWidget *>(ui->plaintext3LineEdit),
          static_cast<QWidget *>(ui->ciphertext2Label), static_cast<QWidget *>(ui->ciphertext3Label),
          static_cast<QWidget *>(ui->plaintext2Label), static_cast<QWidget *>(ui->plaintext3Label)})
        w->hide();
    // In command mode these two fields show the command byte and the two value bytes instead of
    // the seed check and key.
    ui->decryptSeedLabel->setText(tr("反激活：0x"));
    ui->manualKeyLabel->setText(tr("限速值：0x"));
}

void TeaVerifyTool::on_clearInputButton_clicked()
{
    ui->ciphertext1LineEdit->clear();
    ui->ciphertext2LineEdit->clear();
    ui->ciphertext3LineEdit->clear();
    ui->encryptSeedLineEdit->clear();
}

void TeaVerifyTool::clearResults()
{
    for (QLineEdit *e : {ui->plaintext1LineEdit, ui->plaintext2LineEdit, ui->plaintext3LineEdit,
                         ui->gpsidLineEdit, ui->decryptSeedLineEdit, ui->manualKeyLineEdit})
        e->clear();
}

void TeaVerifyTool::showResult(bool ok, const QString &text)
{
    ui->teaResultLabel->setStyleSheet(ok ? QStringLiteral("color: green;") : QStringLiteral("color: red;"));
    ui->teaResultLabel->setText(text);
}

void TeaVerifyTool::on_decryptButton_clicked()
{
    // The key is parsed again on each decrypt, so key() returns the one last used.
    lockKey = TeaCipher::parseKeyText(ui->encryptKeyLineEdit->text());
    const QByteArray seed = bytesOf(ui->encryptSeedLineEdit);
    // The seed answer is the A1 byte followed by 7 random bytes; fewer than 8 bytes cannot give
    // the chaining value.
    if (seed.size() < FrameBytes) {
        clearResults();
        showResult(false, tr("SEED不足8字节（%1字节）：应为 A1 和 7 个随机字节").arg(seed.size()));
        return;
    }
    // Only the 7 bytes after the A1 byte feed the chaining value.
    const QByteArray iv = TeaCipher::chainingValue(seed.mid(1, 7));
    if (ui->activeRadioButton->isChecked())
        decipherActivation(iv, seed);
    else
        decipherCommand(iv);
}

void TeaVerifyTool::decipherActivation(const QByteArray &iv, const QByteArray &seed)
{
    QByteArray joined;
    for (const QLineEdit *e : {ui->ciphertext1LineEdit, ui->ciphertext2LineEdit, ui->ciphertext3LineEdit})
        joined += bytesOf(e).mid(1, 7);
    if (joined.size() < ActivationBytes) {
        clearResults();
        showResult(false, tr("密文不足16字节（%1字节）：三帧各取第2至8字节").arg(joined.size()));
        return;
    }
    const QByteArray p = TeaCipher::decipherTwoBlocks(joined.left(ActivationBytes), iv, lockKey);
    // The plaintext is split back into frame layout: 7, 7 and 2 bytes behind indices 1, 2 and 3,
    // with the last frame padded by five 0xFF bytes.
    ui->plaintext1LineEdit->setText(CanFrameText::toHexText(char(1) + p.mid(0, 7)));
    ui->plaintext2LineEdit->setText(CanFrameText::toHexText(char(2) + p.mid(7, 7)));
    ui->plaintext3LineEdit->setText(
        CanFrameText::toHexText(char(3) + p.mid(14, 2) + QByteArray(5, char(0xFF))));
    // Plaintext bytes 8 to 11 are the terminal ID and bytes 12 to 15 the seed check; the first 8
    // bytes fill the key field.
    ui->gpsidLineEdit->setText(CanFrameText::toHexText(p.mid(8, 4)));
    ui->decryptSeedLineEdit->setText(CanFrameText::toHexText(p.mid(12, 4)));
    ui->manualKeyLineEdit->setText(CanFrameText::toHexText(p.mid(0, 8)));
    // A valid activation carries the first four seed bytes back.
    const QByteArray expected = seed.mid(1, 4);
    // The comparison skips the A1 byte: a seed of A1 11 22 33 44 … passes only if plaintext bytes
    // 12 to 15 are 11 22 33 44.
    if (p.mid(12, 4) == expected)
        showResult(true, tr("校验通过：SEED 0x%1").arg(CanFrameText::toHexText(expected)));
    else
        showResult(false, tr("校验失败：解密SEED 0x%1 与 SEED 0x%2 不一致")
                              .arg(CanFrameText::toHexText(p.mid(12, 4)), CanFrameText::toHexText(expected)));
}

void TeaVerifyTool::decipherCommand(const QByteArray &iv)
{
    const QByteArray cipher = bytesOf(ui->ciphertext1LineEdit);
    // Only the first cipher frame is used in command mode, and any bytes past the eighth are
    // ignored.
    if (cipher.size() < FrameBytes) {
        clearResults();
        showResult(false, tr("密文1不足8字节（%1字节）").arg(cipher.size()));
        return;
    }
    const QByteArray p = TeaCipher::decipherChained(cipher.left(FrameBytes), iv, lockKey);
    // The first 7 plaintext bytes fill the frame, with 0xFF as the eighth byte.
    ui->plaintext1LineEdit->setText(CanFrameText::toHexText(p.left(7) + char(0xFF)));
    ui->gpsidLineEdit->setText(CanFrameText::toHexText(p.mid(1, 4)));
    ui->decryptSeedLineEdit->setText(CanFrameText::toHexText(p.left(1)));
    ui->manualKeyLineEdit->setText(CanFrameText::toHexText(p.mid(5, 2)));
    // Bytes 5 and 6 form a little-endian value: 40 1F gives 0x1F40 = 8000, which a speed-limit
    // command shows as 8000 / 8 = 1000 rpm.
    const int value = quint8(p.at(5)) | (quint8(p.at(6)) << 8);
    // Byte 0 selects the command: 0 is a speed limit, 1 is unbind, and any other value is reported
    // in red as unknown.
    switch (quint8(p.at(0))) {
    case 0:
        showResult(true, tr("限速命令：%1rpm").arg(value / 8));
        break;
    case 1:
        showResult(true, tr("解绑命令"));
        break;
    default:
        showResult(false, tr("未知命令：0x%1").arg(CanFrameText::toHexText(p.left(1))));
        break;
    }
}
