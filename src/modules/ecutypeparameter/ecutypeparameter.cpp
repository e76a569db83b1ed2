/*
 * Fills the ECU brand and engine vendor combo boxes from the catalog, showing each entry's display
 * text and storing its code as item data. The chosen texts are kept in an INI file and matched
 * back by text at start, while ecuBrand, engineVendor and the ecuTypeChanged signal carry the
 * codes. The choice is announced once after a delay from the constructor and again each time the
 * dialog closes.
 */
#include "modules/ecutypeparameter/ecutypeparameter.h"
#include "ui_ecutypeparameter.h"

#include "features/ecutypecatalog.h"

#include <QCloseEvent>
#include <QSettings>
#include <QTextCodec>
#include <QTimer>

namespace
{
const QString BrandKey = QStringLiteral("EcuType/ecuBrand");
const QString VendorKey = QStringLiteral("EcuType/engineVendor");

void fill(QComboBox *box, const QVector<EcuTypeCatalog::Entry> &entries)
{
    for (const auto &entry : entries)
        box->addItem(entry.text, entry.code);
}

// The caller owns the returned object. The UTF-8 codec keeps the non-ASCII display texts readable
// when they are read back.
QSettings *openSettings()
{
    auto *settings = new QSettings(QString::fromLatin1(EcuTypeParameter::SettingsFile), QSettings::IniFormat);
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}
} // namespace

EcuTypeParameter::EcuTypeParameter(QWidget *parent) : QDialog(parent), ui(new Ui::EcuTypeParameter)
{
    ui->setupUi(this);
    fill(ui->ecuBrandComboBox, EcuTypeCatalog::brands());
    fill(ui->engineVendorComboBox, EcuTypeCatalog::vendors());

    QScopedPointer<QSettings> settings(openSettings());
    // A missing key falls back to the first catalog entry's text.
    const QString brandText = settings->value(BrandKey, EcuTypeCatalog::brands().first().text).toString();
    const QString vendorText = settings->value(VendorKey, EcuTypeCatalog::vendors().first().text).toString();
    ui->ecuBrandComboBox->setCurrentIndex(EcuTypeCatalog::indexOfText(EcuTypeCatalog::brands(), brandText));
    ui->engineVendorComboBox->setCurrentIndex(
        EcuTypeCatalog::indexOfText(EcuTypeCatalog::vendors(), vendorText));

    // The persisted type is announced once even before the dialog is ever opened.
    const QString brand = ecuBrand();
    const QString vendor = engineVendor();
    // The codes are captured now. With this as context, the timer is dropped if the dialog is
    // destroyed within the delay.
    QTimer::singleShot(AnnounceDelayMs, this,
                       [this, brand, vendor]() { emit ecuTypeChanged(brand, vendor); });
}

EcuTypeParameter::~EcuTypeParameter()
{
    delete ui;
}

QString EcuTypeParameter::ecuBrand() const
{
    return ui->ecuBrandComboBox->currentData().toString();
}

QString EcuTypeParameter::engineVendor() const
{
    return ui->engineVendorComboBox->currentData().toString();
}

void EcuTypeParameter::controlStateChanged(bool opened, bool channelsOpened, bool ready)
{
    // The type cannot change while the bus runs.
    ui->ecuConfigGroupBox->setDisabled(opened || channelsOpened || ready);
}

void EcuTypeParameter::closeEvent(QCloseEvent *event)
{
    QScopedPointer<QSettings> settings(openSettings());
    // Texts, not codes, are saved, matching how the constructor looks them up.
    settings->setValue(BrandKey, ui->ecuBrandComboBox->currentText());
    settings->setValue(VendorKey, ui->engineVendorComboBox->currentText());
    // Synced before announcing, so the file already holds the choice when listeners react.
    settings->sync();
    announce();
    event->accept();
}

void EcuTypeParameter::announce()
{
    const QString brand = ecuBrand();
    const QString vendor = engineVendor();
    // Nothing is emitted unless both combo boxes have a current entry with a non-empty code.
    if (!brand.isEmpty() && !vendor.isEmpty())
        emit ecuTypeChanged(brand, vendor);
}
