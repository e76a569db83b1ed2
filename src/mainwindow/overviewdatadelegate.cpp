/*
 * Paints overview data cells byte by byte so that bytes set in the model's highlight mask stand
 * out; cells with no mask are painted the standard way.
 */
#include "mainwindow/overviewdatadelegate.h"

#include "mainwindow/canoverviewmodel.h"

#include <QApplication>
#include <QPainter>

namespace
{
const QColor HighlightText(200, 0, 0);
const QColor HighlightBackground(255, 230, 150);
constexpr int CharsPerByte = 3; // "XX "
} // namespace

void OverviewDataDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const int mask = index.data(CanOverviewModel::HighlightMaskRole).toInt();
    if (mask == 0) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The style draws background, selection and focus with the text removed; the text is then
    // drawn over it, piece by piece, in the style's text rectangle.
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QFontMetrics metrics(opt.font);
    painter->save();
    painter->setFont(opt.font);
    int x = textRect.left() + 3;
    const bool selected = opt.state & QStyle::State_Selected;
    // Byte b covers characters 3b to 3b+2 ("XX "); e.g. "1A FF " with mask 2 lights only "FF".
    // Each step advances by the full three-character width, but only the two digits get the
    // background.
    for (int b = 0; b * CharsPerByte < text.size(); ++b) {
        const QString part = text.mid(b * CharsPerByte, CharsPerByte);
        const QString digits = part.left(2);
        const int width = metrics.horizontalAdvance(part);
        const QRect cell(x, textRect.top(), metrics.horizontalAdvance(digits), textRect.height());
        const bool lit = mask & (1 << b);
        // Selected rows keep the selection background; lit bytes there only change colour.
        if (lit && !selected)
            painter->fillRect(cell, HighlightBackground);
        painter->setPen(lit ? HighlightText
                            : opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, digits);
        x += width;
    }
    painter->restore();
}
