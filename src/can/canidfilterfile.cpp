/*
 * Serialises one channel's filter mode and its two range lists to XML and reads them back. write
 * puts one Filter element inside the root, holding every drop row and then every keep row as empty
 * elements; read makes one flat pass over start elements, so rows are recognised by name at any
 * depth.
 */
#include "can/canidfilterfile.h"

#include <QDebug>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace
{
const QString RootElement = QStringLiteral("xml");
const QString FilterElement = QStringLiteral("Filter");
const QString DropElement = QStringLiteral("NotReceiveFilter");
const QString KeepElement = QStringLiteral("OnlyReceiveFilter");
const QString ModeAttribute = QStringLiteral("Mode");
const QString LowAttribute = QStringLiteral("LowID");
const QString HighAttribute = QStringLiteral("HighID");
const QString CommentAttribute = QStringLiteral("Comment");

void writeRanges(QXmlStreamWriter &xml, const QString &element, const QList<CanIdRange> &ranges)
{
    for (const CanIdRange &r : ranges) {
        xml.writeEmptyElement(element);
        xml.writeAttribute(LowAttribute, r.lowId);
        xml.writeAttribute(HighAttribute, r.highId);
        xml.writeAttribute(CommentAttribute, r.comment);
    }
}

CanIdRange readRange(const QXmlStreamAttributes &attributes)
{
    // Missing attributes read as empty text; the upper-casing, comment included, makes imported
    // hex look like hand-typed rows.
    return {attributes.value(LowAttribute).toString().toUpper(),
            attributes.value(HighAttribute).toString().toUpper(),
            attributes.value(CommentAttribute).toString().toUpper()};
}
} // namespace

QByteArray CanIdFilterFile::write(int mode, const QList<CanIdRange> &dropList,
                                  const QList<CanIdRange> &keepList)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    xml.setAutoFormatting(true);
    xml.writeStartDocument(QStringLiteral("1.0"));
    xml.writeStartElement(RootElement);
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    xml.writeStartElement(FilterElement);
    xml.writeAttribute(ModeAttribute, QString::number(mode));
    // Drop rows always precede keep rows, each list in its own order.
    writeRanges(xml, DropElement, dropList);
    writeRanges(xml, KeepElement, keepList);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}

CanIdFilterFile::Content CanIdFilterFile::read(const QString &text)
{
    Content content;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        // End elements, text and the declaration are stepped over.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto name = xml.name();
        if (name == FilterElement) {
            // A missing or non-numeric Mode reads as 0, yet modeRead still turns true; a later
            // Filter element overrides an earlier one.
            content.mode = xml.attributes().value(ModeAttribute).toInt();
            content.modeRead = true;
        } else if (name == DropElement) {
            const CanIdRange r = readRange(xml.attributes());
            qDebug() << "[NotFilter] LowID:" << r.lowId << "HighID:" << r.highId << "Comment:" << r.comment;
            content.dropList.append(r);
        } else if (name == KeepElement) {
            const CanIdRange r = readRange(xml.attributes());
            qDebug() << "[OnlyFilter] LowID:" << r.lowId << "HighID:" << r.highId << "Comment:" << r.comment;
            content.keepList.append(r);
        }
    }
    // The loop ends at the first reader error, so rows appended before it stay in content.
    if (xml.hasError())
        content.errorString = xml.errorString();
    return content;
}
