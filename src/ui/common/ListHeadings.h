#pragma once

#include <QColor>
#include <QHeaderView>
#include <QString>

class QTreeView;

// The heading row of the result lists (the period ledger's, the cross-period
// search's) and of the settings window's document-type list: every section is
// filled light blue over its whole rectangle, then its text is drawn as usual.
class LightBlueHeaderView : public QHeaderView {
    Q_OBJECT
public:
    static inline const QColor HeadingColour { 0xA7, 0xC7, 0xE7 };

    explicit LightBlueHeaderView(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Gives the list the light blue heading row, keeping the settings of the
// heading it had. Doing it twice changes nothing.
void UseLightBlueHeadings(QTreeView* list);

// Lays out the columns from a width text such as "70,*,100,100,*": a number
// is a column of that many pixels that the user may resize; "*" columns share
// what the fixed ones leave; a percentage ("100%") is a column that fills the
// width (several share it). The header's model must hold the columns already;
// entries past its last column are passed over, and columns past the last
// entry become plain resizable ones.
void ApplyColumnWidths(QHeaderView* header, const QString& widths);
