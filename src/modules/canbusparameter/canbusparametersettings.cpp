/*
 * Reads and writes the CAN dialog's choices and the monitor row limit in an INI file. Every call
 * opens its own QSettings on the file and drops it on return, so nothing is cached and each load
 * reflects the file as it is at that moment. Channel keys carry the channel number as a suffix,
 * and missing keys fall back to the defaults of CanParamsSettings.
 */
#include "modules/canbusparameter/canbusparametersettings.h"

#include <QSettings>
#include <QTextCodec>

#include <memory>

namespace
{
// Section names inside the INI file.
const QString CanParamsGroup = QStringLiteral("CanParams");
const QString AdditionInfoGroup = QStringLiteral("AdditionInfo");

// Opens the file as INI with UTF-8 so the stored text reads back the same on any system locale.
std::unique_ptr<QSettings> openSettings(const QString &fileName)
{
    auto settings = std::make_unique<QSettings>(fileName, QSettings::IniFormat);
    settings->setIniCodec(QTextCodec::codecForName("UTF-8"));
    return settings;
}
} // namespace

CanBusParameterSettings::CanBusParameterSettings(const QString &fileName) : fileName(fileName) {}

CanParamsSettings CanBusParameterSettings::loadCanParams() const
{
    const auto settings = openSettings(fileName);
    CanParamsSettings params;
    settings->beginGroup(CanParamsGroup);
    // Each default comes from a freshly built CanParamsSettings, so a missing key keeps the
    // struct's default, for example baudrateId 0.
    params.devtypeIndex = settings->value(QStringLiteral("devtypeIndex"), params.devtypeIndex).toInt();
    params.deviceIndex = settings->value(QStringLiteral("deviceIndex"), params.deviceIndex).toInt();
    for (int ch = 0; ch < 2; ++ch) {
        CanChannelSettings &c = params.channels[ch];
        // Keys become "accessCode0", "maskCode1" and so on, one set per channel.
        const QString n = QString::number(ch);
        c.accessCode = settings->value(QStringLiteral("accessCode") + n, c.accessCode).toString();
        c.maskCode = settings->value(QStringLiteral("maskCode") + n, c.maskCode).toString();
        c.filterType = settings->value(QStringLiteral("filterType") + n, c.filterType).toInt();
        c.workMode = settings->value(QStringLiteral("workMode") + n, c.workMode).toInt();
        c.baudrateId = settings->value(QStringLiteral("baudrateId") + n, c.baudrateId).toInt();
    }
    settings->endGroup();
    return params;
}

void CanBusParameterSettings::saveCanParams(const CanParamsSettings &params)
{
    const auto settings = openSettings(fileName);
    settings->beginGroup(CanParamsGroup);
    settings->setValue(QStringLiteral("devtypeIndex"), params.devtypeIndex);
    settings->setValue(QStringLiteral("deviceIndex"), params.deviceIndex);
    // The generic lambda takes a field reader, so the five fields share one loop that writes each
    // key for channels 0 and 1.
    const auto perChannel = [&](const char *key, auto field) {
        for (int ch = 0; ch < 2; ++ch)
            settings->setValue(QString::fromLatin1(key) + QString::number(ch), field(params.channels[ch]));
    };
    perChannel("accessCode", [](const CanChannelSettings &c) { return QVariant(c.accessCode); });
    perChannel("maskCode", [](const CanChannelSettings &c) { return QVariant(c.maskCode); });
    perChannel("filterType", [](const CanChannelSettings &c) { return QVariant(c.filterType); });
    perChannel("workMode", [](const CanChannelSettings &c) { return QVariant(c.workMode); });
    perChannel("baudrateId", [](const CanChannelSettings &c) { return QVariant(c.baudrateId); });
    settings->endGroup();
    // sync writes the file before this call returns.
    settings->sync();
}

int CanBusParameterSettings::loadMaxRows() const
{
    const auto settings = openSettings(fileName);
    // "AdditionInfo/maxRows" falls back to DefaultMaxRows when the key is missing or the file does
    // not exist.
    return settings->value(AdditionInfoGroup + QStringLiteral("/maxRows"), DefaultMaxRows).toInt();
}

void CanBusParameterSettings::saveMaxRows(int maxRows)
{
    const auto settings = openSettings(fileName);
    settings->setValue(AdditionInfoGroup + QStringLiteral("/maxRows"), maxRows);
    // Written out at once, since each change of the spin box saves.
    settings->sync();
}
