/*
 * Free helpers the search windows call to set up and drive their result lists and the controls
 * above them; none of them keeps state between calls. The setup helpers run once per window.
 * ApplyResultView runs at each switch between the flat view and the history view, and it lays the
 * columns out again through LayoutResultColumns. The key and press helpers are called from the
 * windows' event handlers and report whether they took the event.
 */
#include "ui/common/ResultList.h"

#include "core/gui/DoubleClickLabelClass.h"
#include "ui/common/ListHeadings.h"
#include "ui/common/Pickers.h"

#include <QColor>
#include <QDate>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTreeView>

#include <limits>

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The option is copied so that bold text from the model or style never reaches the cell. The
    // grid lines are drawn over the painted cell.
    QStyleOptionViewItem opt = option;
    opt.font.setBold(false);
    QStyledItemDelegate::paint(painter, opt, index);
    painter->save();
    // Only the bottom and right edges are drawn, so a line shared by two neighbouring cells is
    // drawn once.
    painter->setPen(QColor(0xD0, 0xD0, 0xD0));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}

QWidget* MakeContentArea(QMainWindow* window, const QString& name, const QSize& designSize)
{
    // A title bar with close, minimize and maximize buttons.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    auto* content = new QWidget(window);
    content->setObjectName(name);
    content->setMinimumSize(designSize);
    content->setMaximumSize(32000, 32000);
    content->resize(designSize);
    // The window filters the content area's events, which is how it learns of the area's resizes.
    content->installEventFilter(window);
    window->setCentralWidget(content);
    // Fits the window around the content area's design size.
    window->adjustSize();
    return content;
}

void SetUpResultList(QTreeView* list, QAbstractItemView::SelectionMode selection)
{
    // The list is the delegate's parent, so it owns the delegate.
    list->setItemDelegate(new GridDelegate(list));
    list->setUniformRowHeights(true);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setExpandsOnDoubleClick(false);
    list->setSelectionMode(selection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setDragEnabled(false);
    list->setSortingEnabled(false);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setFocusPolicy(Qt::ClickFocus);
    list->header()->setSectionsMovable(false);
    UseLightBlueHeadings(list);
}

void LayoutResultColumns(QTreeView* list, bool history, const QString& normalWidths, const QString& historyWidths)
{
    ApplyColumnWidths(list->header(), history ? historyWidths : normalWidths);
    // The history view has a single column, so only its stored widths apply.
    if (history)
        return;
    // The text margin is the style's focus-frame margin plus 2, on each side. Example: a metric of
    // 1 gives 6, so a date 70 pixels wide needs 76.
    const int margin = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 2);
    const int needed = list->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00")) + margin;
    // This only widens the column; one already wider than needed keeps its stored width.
    if (needed > list->header()->sectionSize(0))
        list->header()->resizeSection(0, needed);
}

void ApplyResultView(QTreeView* list, bool history, const QString& normalWidths, const QString& historyWidths)
{
    // Rows can be expanded only in the history view, where deal rows open to show earlier
    // versions.
    list->setRootIsDecorated(history);
    list->setItemsExpandable(history);
    LayoutResultColumns(list, history, normalWidths, historyWidths);
}

void SetUpKeyField(QLineEdit* field)
{
    SetUpWhiteField(field);
    // StrongFocus lets both Tab and a click focus the field.
    field->setFocusPolicy(Qt::StrongFocus);
}

QLabel* PlaceClearKeyLabel(DesignPlacement& placement, QWidget* content, int left, int top)
{
    using A = DesignPlacement::Anchor;
    // Anchored to the top and right, so the label follows the right edge as the window widens.
    auto* clear = PlaceLabel(placement, new QLabel(QStringLiteral("X"), content), "ClearSearchKeyField", left, top, 16,
        20, A::Top | A::Right, Qt::AlignHCenter);
    QFont font = clear->font();
    font.setPointSize(14);
    clear->setFont(font);
    return clear;
}

QPushButton* PlaceSearchButton(DesignPlacement& placement, QWidget* content, int left, int top, int width)
{
    using A = DesignPlacement::Anchor;
    auto* button = placement.Place(
        new QPushButton(QStringLiteral("検索"), content), "SearchButton", left, top, width, 22, A::Top | A::Right);
    button->setDefault(true);
    // With TabFocus, Tab reaches the button but a click on it does not take focus from the keyword
    // line.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

bool PickIntoKeyField(App& app, QWidget* owner, QLineEdit* field, const QString& key)
{
    // insert() replaces the selection, or goes in at the caret.
    if (key == QStringLiteral("#")) {
        // The picked type is inserted with a leading "#". A cancelled pick inserts nothing, but
        // the key still counts as handled.
        const QString type = PickDocType(app, owner, field);
        if (!type.isEmpty())
            field->insert(QStringLiteral("#") + type);
        return true;
    }
    if (key == QStringLiteral("@")) {
        // The partner picker opens unfiltered, and the name is inserted without a leading "@".
        const QString partner = PickPartner(app, owner, field, QString());
        if (!partner.isEmpty())
            field->insert(partner);
        return true;
    }
    return false;
}

// The format is a four-digit year, then a two-digit month and a two-digit day.
void ShowPickedDate(QLabel* bound, const QDate& date) { bound->setText(date.toString(QStringLiteral("yyyy-MM-dd"))); }

void FitBoundLabel(QLabel* bound)
{
    // The widest text a bound shows: a date in the font's widest digit, or "未設定".
    const auto widest = [](const QFont& font) {
        // Every digit is tried because digit widths can differ in a proportional font. The widest
        // of the ten dates, or the not-set text if wider, sets the target.
        const QFontMetrics metrics(font);
        int width = metrics.horizontalAdvance(PeriodLedger::NotSetText());
        for (char digit = '0'; digit <= '9'; ++digit) {
            const QChar d = QLatin1Char(digit);
            const QString date = QString(4, d) + QLatin1Char('-') + QString(2, d) + QLatin1Char('-') + QString(2, d);
            width = qMax(width, metrics.horizontalAdvance(date));
        }
        return width;
    };
    // Never below a size that is still easy to read.
    constexpr qreal SmallestPoints = 6.0;
    // There are two floors because a font is sized in either points or pixels.
    constexpr int SmallestPixels = 8;
    const int room = bound->contentsRect().width();
    QFont font = bound->font();
    // Each pass shrinks the font by half a point, or by one pixel for a pixel-sized font. The loop
    // stops at the floor even if the text still does not fit. Example: 9 pt steps to 8.5, then 8,
    // and so on, until it fits or the next step would go below 6.
    while (widest(font) > room) {
        // pointSizeF() returns -1 for a font sized in pixels, so this test chooses the unit.
        if (font.pointSizeF() > 0) {
            if (font.pointSizeF() - 0.5 < SmallestPoints)
                break;
            font.setPointSizeF(font.pointSizeF() - 0.5);
        } else {
            if (font.pixelSize() - 1 < SmallestPixels)
                break;
            font.setPixelSize(font.pixelSize() - 1);
        }
    }
    // The font is set only when it changed, so a label that already fits keeps its inherited font.
    if (font != bound->font())
        bound->setFont(font);
}

void ResetBoundOnSecondPress(DoubleClickLabelClass* bound, const QString& notSet)
{
    if (bound->IsSecondPress())
        bound->setText(notSet);
}

bool PressDefaultOnReturn(QKeyEvent* event, QPushButton* button)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    // A disabled button is not pressed, but the key is still accepted and reported as taken.
    if (button->isEnabled())
        button->click();
    event->accept();
    return true;
}
