#ifndef CANIDFILTER_H
#define CANIDFILTER_H

#include <QList>
#include <QString>
#include <QVector>

// One row of a filter list: identifiers as the user or the file wrote them (hex text), plus a comment.
struct CanIdRange {
    QString lowId;
    QString highId;
    QString comment;
    bool operator==(const CanIdRange &o) const
    {
        return lowId == o.lowId && highId == o.highId && comment == o.comment;
    }
};

// The decision of one channel's ID filter. Ranges are inclusive; identifiers that are not hex compare as 0.
class CanIdFilter
{
public:
    enum Mode : int { Disabled = 0, DropListed = 1, KeepListed = 2 };

    // Rows a user may add by hand to one list (imports are not limited).
    static constexpr int MaxRowsByHand = 100;

    // Hex text as an unsigned 32-bit value; invalid text gives 0.
    static quint32 parseId(const QString &hexText);
    // 8 upper-case hex digits, zero-filled.
    static QString idText(quint32 id);

    // Replaces the ranges of the list that is in force (parsed once, matched per frame).
    void setRanges(const QList<CanIdRange> &ranges);
    void setMode(int mode) { currentMode = mode; }
    int mode() const { return currentMode; }

    bool inRange(quint32 id) const;
    bool inRange(const QString &idHex) const { return inRange(parseId(idHex)); }

    // True when a received frame with this identifier must be dropped.
    bool isFiltered(quint32 id) const;
    bool isFiltered(const QString &idHex) const { return isFiltered(parseId(idHex)); }

private:
    struct Bounds {
        quint32 low;
        quint32 high;
    };
    QVector<Bounds> bounds;
    int currentMode = Disabled;
};

#endif // CANIDFILTER_H
