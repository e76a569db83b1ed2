#ifndef TABLECOLUMNS_H
#define TABLECOLUMNS_H

#include <QStringList>

class QTableView;

namespace TableColumns
{

// Sets a column to its specified width, or wider where the widest of the sample cell texts (or the
// header text) needs more room in the view's font: identifiers and times are never cut to "…".
void fitWidth(QTableView *view, int column, int specifiedWidth, const QStringList &samples);

} // namespace TableColumns

#endif // TABLECOLUMNS_H
