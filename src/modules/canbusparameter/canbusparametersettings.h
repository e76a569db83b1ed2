#ifndef CANBUSPARAMETERSETTINGS_H
#define CANBUSPARAMETERSETTINGS_H

#include <QString>

#include <array>

// What "configs/CanBusParameter.ini" keeps: list indices of the adapter choices, not values.
struct CanChannelSettings {
    QString accessCode = QStringLiteral("00000000");
    QString maskCode = QStringLiteral("FFFFFFFF");
    int filterType = 1; // index in the filter list: "单滤波"
    int workMode = 0;   // "正常"
    int baudrateId = 0; // 1000 Kbps
};

struct CanParamsSettings {
    int devtypeIndex = 0;
    int deviceIndex = 0;
    std::array<CanChannelSettings, 2> channels;
};

class CanBusParameterSettings
{
public:
    static constexpr const char *FileName = "configs/CanBusParameter.ini";
    static constexpr int DefaultMaxRows = 300000;

    explicit CanBusParameterSettings(const QString &fileName = QString::fromLatin1(FileName));

    CanParamsSettings loadCanParams() const;
    void saveCanParams(const CanParamsSettings &params);
    int loadMaxRows() const;
    void saveMaxRows(int maxRows);

private:
    QString fileName;
};

#endif // CANBUSPARAMETERSETTINGS_H
