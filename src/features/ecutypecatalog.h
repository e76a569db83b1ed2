#ifndef ECUTYPECATALOG_H
#define ECUTYPECATALOG_H

#include <QString>
#include <QVector>

// The ECU makers and engine makers the simulator can imitate. Signals and tables carry the
// codes; the settings file keeps the display texts.
namespace EcuTypeCatalog
{

struct Entry {
    QString text;
    QString code;
};

const QVector<Entry> &brands();
const QVector<Entry> &vendors();

// Index of the entry with this display text, or 0 (the first entry) when none has it.
int indexOfText(const QVector<Entry> &entries, const QString &text);

} // namespace EcuTypeCatalog

#endif // ECUTYPECATALOG_H
