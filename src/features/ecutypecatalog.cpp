/*
 * Holds the fixed lists of ECU brands and engine vendors, each entry pairing a display text with a
 * code, and finds an entry's index by its display text.
 */
#include "features/ecutypecatalog.h"

namespace EcuTypeCatalog
{

const QVector<Entry> &brands()
{
    // A function-local static, built on the first call and then shared by reference. Its order
    // gives the indexes that indexOfText returns.
    static const QVector<Entry> list{
        {QStringLiteral("博世(BOSCH)"), QStringLiteral("BOSCH")},
        {QStringLiteral("电装(DENSO)"), QStringLiteral("DENSO")},
        {QStringLiteral("大陆(VDO)"), QStringLiteral("VDO")},
    };
    return list;
}

const QVector<Entry> &vendors()
{
    static const QVector<Entry> list{
        {QStringLiteral("默认(DEFAULT)"), QStringLiteral("DEFAULT")},
        {QStringLiteral("大曼(MAN)"), QStringLiteral("MAN")},
        {QStringLiteral("潍柴(WEICHAI)"), QStringLiteral("WEICHAI")},
        {QStringLiteral("玉柴(YUCHAI)"), QStringLiteral("YUCHAI")},
        {QStringLiteral("锡柴(XICHAI)"), QStringLiteral("XICHAI")},
        {QStringLiteral("云内(YUNNEI)"), QStringLiteral("YUNNEI")},
        {QStringLiteral("康明斯(KANGMINGSI)"), QStringLiteral("KANGMINGSI")},
    };
    return list;
}

int indexOfText(const QVector<Entry> &entries, const QString &text)
{
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).text == text)
            return i;
    }
    // Unknown or empty text falls back to 0. Example: an unlisted text looked up in vendors()
    // gives the DEFAULT entry.
    return 0;
}

} // namespace EcuTypeCatalog
