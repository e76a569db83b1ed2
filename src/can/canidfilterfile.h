#ifndef CANIDFILTERFILE_H
#define CANIDFILTERFILE_H

#include "can/canidfilter.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The ".filter" file: XML with the mode and both range lists of one channel's filter.
//   <?xml version="1.0" encoding="UTF-8"?>
//   <xml version="1.0">
//       <Filter Mode="1">
//           <NotReceiveFilter LowID="00000100" HighID="000001FF" Comment=""/>
//           <OnlyReceiveFilter LowID="..." HighID="..." Comment="..."/>
//       </Filter>
//   </xml>
class CanIdFilterFile
{
public:
    struct Content {
        int mode = CanIdFilter::Disabled;
        bool modeRead = false;      // a "Filter" element was seen; otherwise mode says nothing
        QList<CanIdRange> dropList; // "NotReceiveFilter"
        QList<CanIdRange> keepList; // "OnlyReceiveFilter"
        QString errorString;        // empty when the whole document was read
    };

    // Writes the document; cell texts are written as they are.
    static QByteArray write(int mode, const QList<CanIdRange> &dropList, const QList<CanIdRange> &keepList);

    // Reads a document. Identifiers and comments come back in upper case; element names are matched
    // case-sensitively, other elements are skipped. On a reader error the rows read so far are kept and
    // errorString carries the reader's text.
    static Content read(const QString &xml);
};

#endif // CANIDFILTERFILE_H
