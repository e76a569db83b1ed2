#ifndef TRACEFILTER_H
#define TRACEFILTER_H

#include "can/monitorrecord.h"

#include <QString>
#include <QVector>

// The quick filter of a monitor view: what the view shows, never what reaches the features or the
// saved files. Four fields, each empty for "everything":
// - identifiers: terms separated by commas, semicolons or blanks; a term is a hex identifier
//   ("18FEF100", "0x7E8"), a range ("100-1FF"), a value and mask ("18FEF100/00FFFF00": the bits set in
//   the mask must match) or a pattern with X or ? for any hex digit ("18FEF1XX");
// - data: hex bytes compared from the first data byte, X or ? for any digit ("11 XX 3?"); a pattern
//   longer than the frame's data never matches;
// - PGN and source address (J1939, 29-bit frames only): hex values and ranges ("FEF1, F000-F0FF").
// A term starting with "!" excludes what it matches; a row is shown when it matches at least one
// including term of a field (or the field has none) and no excluding term.
class TraceFilter
{
public:
    enum Field { IdField, DataField, PgnField, SourceField };

    // False, with the reason in error, when the text cannot be read; the field is left as it was.
    bool setText(Field field, const QString &text, QString *error = nullptr);
    QString text(Field field) const { return texts[field]; }
    bool isEmpty() const;
    // Only the identifier, PGN and source fields are set.
    bool hasDataPattern() const { return dataLength > 0; }

    bool matches(quint32 canid, bool extended, const quint8 *data, int length) const;
    bool matches(const MonitorRecord &r) const { return matches(r.canid, r.isExtended(), r.data, r.length); }
    // The identifier, PGN and source fields alone.
    bool matchesIdentifier(quint32 canid, bool extended) const;
    // The PGN and source fields alone (a transport message's PGN and sender).
    bool matchesJ1939(quint32 pgn, quint8 source) const;

    bool operator==(const TraceFilter &o) const { return texts[0] == o.texts[0] && texts[1] == o.texts[1] &&
                                                         texts[2] == o.texts[2] && texts[3] == o.texts[3]; }
    bool operator!=(const TraceFilter &o) const { return !(*this == o); }

private:
    struct Term {
        quint32 low = 0;
        quint32 high = 0;
        quint32 mask = 0xFFFFFFFF; // value terms: the bits compared; ranges use low..high
        bool range = false;
        bool exclude = false;
        bool matches(quint32 v) const { return range ? v >= low && v <= high : (v & mask) == (low & mask); }
    };
    struct TermList {
        QVector<Term> terms;
        bool hasIncludes = false;
        bool isEmpty() const { return terms.isEmpty(); }
        bool matches(quint32 v) const;
    };
    static bool parseTerms(const QString &text, quint32 maxValue, bool allowMasks, TermList *out, QString *error);

    QString texts[4];
    TermList ids;
    TermList pgns;
    TermList sources;
    quint8 dataValue[MonitorRecord::MaxData] = {};
    quint8 dataMask[MonitorRecord::MaxData] = {};
    int dataLength = 0;
};

#endif // TRACEFILTER_H
