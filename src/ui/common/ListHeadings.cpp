/*
 * Gives the result lists a light blue heading row and lays out their columns from a width text.
 * UseLightBlueHeadings swaps the list's header for a LightBlueHeaderView once. ApplyColumnWidths
 * then sets each existing column's resize mode and width from its comma-separated entry.
 */
#include "ui/common/ListHeadings.h"

#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTreeView>

LightBlueHeaderView::LightBlueHeaderView(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent)
{
}

void LightBlueHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // An invalid rectangle paints nothing.
    if (!rect.isValid())
        return;
    // Saved and restored so the fill and the style's drawing leave the painter as the next section
    // expects.
    painter->save();
    painter->fillRect(rect, HeadingColour);

    // The style's own label drawing, without its section background.
    QStyleOptionHeader option;
    initStyleOptionForIndex(&option, logicalIndex);
    option.rect = rect;
    // CE_HeaderLabel draws only the text and icon, not the section background, so the blue fill
    // stays visible.
    style()->drawControl(QStyle::CE_HeaderLabel, &option, painter, this);
    painter->restore();
}

void UseLightBlueHeadings(QTreeView* list)
{
    if (!list)
        return;
    QHeaderView* old = list->header();
    // An already installed blue header returns at once, which makes a second call harmless.
    if (qobject_cast<LightBlueHeaderView*>(old))
        return;

    auto* header = new LightBlueHeaderView(Qt::Horizontal, list);
    if (old) {
        header->setSectionsMovable(old->sectionsMovable());
        header->setSectionsClickable(old->sectionsClickable());
        header->setStretchLastSection(old->stretchLastSection());
        header->setDefaultAlignment(old->defaultAlignment());
        header->setHighlightSections(old->highlightSections());
        // isHidden rather than isVisible: before the list is shown, isVisible is false even for a
        // heading meant to show.
        header->setVisible(!old->isHidden());
    }
    // The view deletes the heading it made itself.
    list->setHeader(header);
}

void ApplyColumnWidths(QHeaderView* header, const QString& widths)
{
    if (!header)
        return;
    const QStringList entries = widths.split(QLatin1Char(','));
    const int columns = header->count();
    // The widths say which columns stretch; the last one does not on its own.
    header->setStretchLastSection(false);
    for (int column = 0; column < columns; ++column) {
        // A column past the last entry gets an empty entry, so it becomes interactive with its
        // width untouched.
        const QString entry = column < entries.size() ? entries.at(column).trimmed() : QString();
        // For "70,*,100%", column 0 becomes an interactive 70-pixel column and columns 1 and 2
        // both stretch.
        if (entry == QLatin1String("*") || entry.endsWith(QLatin1Char('%'))) {
            header->setSectionResizeMode(column, QHeaderView::Stretch);
            continue;
        }
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        bool ok = false;
        // A non-number, 0 or a negative entry leaves the column interactive at its current width.
        const int pixels = entry.toInt(&ok);
        if (ok && pixels > 0)
            header->resizeSection(column, pixels);
    }
}
