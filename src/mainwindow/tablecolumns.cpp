#include "mainwindow/tablecolumns.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

namespace TableColumns
{

namespace
{
// Room around a cell's text: the item view's text margins on both sides plus the grid line.
constexpr int CellPadding = 12;
// A header also shows the sort indicator.
constexpr int HeaderPadding = 24;
} // namespace

void fitWidth(QTableView *view, int column, int specifiedWidth, const QStringList &samples)
{
    int width = specifiedWidth;
    const QFontMetrics cells = view->fontMetrics();
    for (const QString &text : samples)
        width = qMax(width, cells.horizontalAdvance(text) + CellPadding);
    if (view->model()) {
        const QString header = view->model()->headerData(column, Qt::Horizontal).toString();
        width = qMax(width, view->horizontalHeader()->fontMetrics().horizontalAdvance(header) + HeaderPadding);
    }
    view->setColumnWidth(column, width);
}

} // namespace TableColumns
